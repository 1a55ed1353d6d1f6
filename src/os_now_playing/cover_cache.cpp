#include "os_now_playing/cover_cache.h"

#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "base/glib_raii.h"
#include "base/http.h"
#include "base/raii.h"
#include "base/unicode_space.h"
#include "kovrix_config.h"
#include "os_now_playing/os_now_playing.h"

namespace kovrix::osnp {
namespace {

constexpr long kConnectTimeoutMs = 1500;
constexpr long kReadTimeoutMs = 4000;
// A cover is a few dozen kilobytes; a server that trickles it is dropped after this.
constexpr long kTotalTimeoutMs = 10000;
constexpr const char* kFilePrefix = "kovrix-cover-";
constexpr const char* kFolderName = "kovrix-covers";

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

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the bytes to a new file of their own in dir (never an existing one, never through a planted
// link). Returns its path, or nothing; a half-written file does not stay.
std::optional<std::string> write_new_file(const std::string& dir, const std::string& ext, const std::string& bytes) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  const std::string suffix = "." + ext;
  std::string tmpl = join_path(dir, kFilePrefix + std::string("XXXXXX") + suffix);
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd) return std::nullopt;
  bool written = write_all(fd.get(), bytes);
  if (::close(fd.release()) != 0) written = false;
  if (written) return std::string(name.data());
  ::unlink(name.data());
  return std::nullopt;
}

}  // namespace

CoverConfig CoverConfig::standard() {
  return CoverConfig{config::kServiceOrigin, join_path(g_get_user_runtime_dir(), kFolderName), {}};
}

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
  return write_new_file(dir, ext, res->body);
}

void remove_cover_files(const std::string& dir) {
  GDirPtr folder(g_dir_open(dir.c_str(), 0, nullptr));
  if (!folder) return;
  while (const char* name = g_dir_read_name(folder.get())) {
    if (starts_with(name, kFilePrefix)) ::unlink(join_path(dir, name).c_str());
  }
  folder.reset();
  ::rmdir(dir.c_str());  // only when nothing else is in it
}

std::string cover_file_address(const std::string& path) {
  GError* raw = nullptr;
  // Escapes what a file address cannot carry as is (a blank, "#", "%", bytes outside UTF-8), so
  // the overlay always gets a valid address; an ordinary path comes out as "file://" + path.
  GStrPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  GErrorPtr err(raw);
  if (uri) return uri.get();
  std::string text = path;
  for (char& c : text)
    if (c == '\\') c = '/';
  return (starts_with(text, "/") ? "file://" : "file:///") + text;
}

}  // namespace kovrix::osnp
