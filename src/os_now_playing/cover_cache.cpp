#include "os_now_playing/cover_cache.h"

#include "base/http.h"
#include "base/unicode_space.h"
#include "kovrix_config.h"
#include "os_now_playing/cover_files.h"
#include "os_now_playing/os_now_playing.h"

namespace kovrix::osnp {
namespace {

constexpr long kConnectTimeoutMs = 1500;
constexpr long kReadTimeoutMs = 4000;
// A cover is a few dozen kilobytes; a server that trickles it is dropped after this.
constexpr long kTotalTimeoutMs = 10000;

bool starts_with(std::string_view text, std::string_view prefix);

// The picture file's extension by the bytes' own signature: "png" for PNG, "jpg" for JPEG and
// WebP (which the overlay reads whatever the name), empty for anything else. A content type is
// only a claim: HTML served as image/png must not become the overlay's picture.
std::string picture_extension(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return "png";
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return "jpg";
  if (starts_with(bytes, "RIFF"sv) && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP"sv) return "jpg";
  return {};
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The origin over plain HTTP: the page may have been given that form of a cover address.
std::string plain_http_form(const std::string& origin) {
  if (starts_with(origin, "https://")) return "http://" + origin.substr(8);
  return origin;
}

}  // namespace

CoverConfig CoverConfig::standard() { return CoverConfig{config::kServiceOrigin, standard_cover_dir(), {}}; }

std::string accept_cover_address(bool enabled, std::string_view cover_url, std::string_view origin_view) {
  if (!enabled) return {};
  const std::string origin(origin_view);
  std::string_view text = trim_unicode_space(cover_url);
  text = trim_unicode_space(text.substr(0, text.find('#')));
  std::string address(text);
  const std::string plain = plain_http_form(origin) + "/";
  if (starts_with(address, plain)) {
    address = origin + "/" + address.substr(plain.size());
  } else if (starts_with(address, "cover.php")) {
    address = origin + "/" + address;
  } else if (starts_with(address, "/cover.php")) {
    address = origin + address;
  }
  if (starts_with(address, origin + "/cover.php")) return address;
  return {};
}

std::optional<std::string> download_cover(const std::string& address, const std::string& dir) {
  http::Request req;
  req.url = address;
  req.connect_timeout_ms = kConnectTimeoutMs;
  req.read_timeout_ms = kReadTimeoutMs;
  req.total_timeout_ms = kTotalTimeoutMs;
  req.max_body = kMaxCoverBytes;
  auto res = http::fetch(req);
  // A body cut at the limit is part of a picture: showing it would show a broken cover.
  if (!res || res->status >= 400 || res->truncated) return std::nullopt;
  const std::string type = res->content_type.empty() ? "image/jpeg" : res->content_type;
  if (!starts_with(type, "image/")) return std::nullopt;
  if (res->body.size() < kMinCoverBytes) return std::nullopt;
  const std::string ext = picture_extension(res->body);
  if (ext.empty()) return std::nullopt;
  return write_new_cover_file(dir, ext, res->body);
}

}  // namespace kovrix::osnp
