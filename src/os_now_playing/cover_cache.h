// The overlay's cover picture as a local file: only the service's cover endpoint is asked, and a
// picture is downloaded once per address in a row.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kovrix::osnp {

struct CoverConfig {
  std::string origin;  // the service origin; only origin + "/cover.php" is fetched
  std::string dir;     // where the picture files live; made (private) on the first download
  // Replaces the download (tests of the failure path); empty: download_cover.
  std::function<std::optional<std::string>(const std::string& address, const std::string& dir)> download;
  // The build's service and a folder of our own in the user's runtime folder (or, without one, the
  // user's cache folder): never a folder other users can write to.
  static CoverConfig standard();
};

inline constexpr size_t kMaxCoverBytes = 2u << 20;
inline constexpr size_t kMinCoverBytes = 32;

// The address to fetch, or empty when `enabled` is false or the address is not on the cover
// endpoint. No percent-decoding: the query is kept as sent.
std::string accept_cover_address(bool enabled, std::string_view cover_url, std::string_view origin);

// Blocking; a worker thread. The path of a new file "kovrix-cover-XXXXXX.png" (or ".jpg") in dir,
// a name of its own for every picture, so a desktop that caches pictures by address never shows an
// older one; or nothing on any failure (transport, status >= 400, not "image/", fewer than 32 bytes,
// write).
std::optional<std::string> download_cover(const std::string& address, const std::string& dir);

// Removes the picture files download_cover made in dir (at exit; nothing of ours is left behind).
void remove_cover_files(const std::string& dir);

// The address handed to the overlay for a picture file.
std::string cover_file_address(const std::string& path);

struct CoverCache {
  std::string last_url;                  // accepted address whose picture is current; empty: none
  std::optional<std::string> last_file;  // that address's picture file
};

}  // namespace kovrix::osnp
