/*
 * Finds an embedded file by exact path in the null-terminated table and unpacks its brotli stream
 * into a string in memory.
 */
#include <brotli/decode.h>

#include "shell/page_assets.h"

namespace kovrix::page {

const Asset* find_asset(const std::string& path) {
  for (const Asset* a = kAssets; a->path; ++a)
    if (path == a->path) return a;
  return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = asset.size;
  const uint8_t* next_in = asset.data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // A full buffer means another pass: 40000 bytes take 16384, 16384 and 7232. A truncated stream
  // ends the loop asking for input, which counts as failure below, and the partial output is
  // dropped.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[16384];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace kovrix::page
