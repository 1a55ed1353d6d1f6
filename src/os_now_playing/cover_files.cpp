#include "os_now_playing/cover_files.h"

#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/glib_raii.h"
#include "base/raii.h"
#include "os_now_playing/cover_cache.h"

namespace kovrix::osnp {
namespace {

constexpr const char* kFolderName = "kovrix-covers";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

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

}  // namespace

// The user's runtime folder (or, without one, the user's cache folder).
std::string standard_cover_dir() { return join_path(g_get_user_runtime_dir(), kFolderName); }

std::optional<std::string> write_new_cover_file(const std::string& dir, const std::string& ext,
                                                const std::string& bytes) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  const std::string suffix = "." + ext;
  std::string tmpl = join_path(dir, kCoverFilePrefix + std::string("XXXXXX") + suffix);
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

void remove_cover_file(const std::string& path) { ::unlink(path.c_str()); }

void remove_cover_files(const std::string& dir) {
  GDirPtr folder(g_dir_open(dir.c_str(), 0, nullptr));
  if (!folder) return;
  while (const char* name = g_dir_read_name(folder.get())) {
    if (starts_with(name, kCoverFilePrefix)) ::unlink(join_path(dir, name).c_str());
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
