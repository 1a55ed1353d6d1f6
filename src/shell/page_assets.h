// The embedded page: brotli-compressed files linked into the executable (generated at build time).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kovrix::page {

struct Asset {
  const char* path;  // "/index.html"
  const char* mime;
  const unsigned char* data;  // brotli stream
  size_t size;
};

// Terminated by an entry whose path is null.
extern const Asset kAssets[];
extern const char* const kContentSecurityPolicy;

// The icon rendered at 32 x 32 as PNG at build time; empty when the build had no renderer.
extern const unsigned char kTrayIconPng[];
extern const size_t kTrayIconPngSize;

const Asset* find_asset(const std::string& path);
// The decompressed bytes of an asset, or nothing if the stream is damaged.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace kovrix::page
