#include "platform/self_update.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "base/raii.h"

namespace kovrix::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Removes the new file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

// The new file beside target that an update is written to before it is renamed over target.
Result<std::pair<UniqueFd, std::string>> new_file_beside(const std::string& target) {
  std::string dir = directory_of(target);
  std::string pattern = dir + "/." + file_name_of(target) + ".update-XXXXXX";
  int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (raw < 0) return fail("cannot write the update into " + dir + ": " + os_error_text(errno));
  return std::pair<UniqueFd, std::string>(UniqueFd(raw), pattern);
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd) return args;
  std::string raw;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Older kernels lack close_range; walk the descriptor table instead.
void close_on_exec_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd < first || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

Result<std::string> running_executable() {
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return fail("cannot find the running executable: " + os_error_text(errno));
  path.resize(static_cast<size_t>(n));
  // The link reads "<path> (deleted)" once the file was replaced; its place is still the target.
  if (path.size() > kDeletedSuffix.size() &&
      path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) == 0)
    path.resize(path.size() - kDeletedSuffix.size());
  return path;
}

Status check_replaceable(const std::string& target) {
  auto made = new_file_beside(target);
  if (!made) return fail(made.error());
  TempFile temp(made->second);
  return ok_status();
}

Status replace_executable(const std::string& target, std::string_view bytes) {
  std::string dir = directory_of(target);
  auto made = new_file_beside(target);
  if (!made) return fail(made.error());
  UniqueFd fd = std::move(made->first);
  TempFile temp(made->second);

  auto written = write_all(fd.get(), bytes);
  if (!written) return fail("cannot write the update into " + dir + ": " + written.error());
  if (::fchmod(fd.get(), 0755) != 0)
    return fail("cannot make the update executable: " + os_error_text(errno));
  if (::fsync(fd.get()) != 0) return fail("cannot write the update into " + dir + ": " + os_error_text(errno));
  if (::close(fd.release()) != 0)
    return fail("cannot write the update into " + dir + ": " + os_error_text(errno));

  if (::rename(temp.path().c_str(), target.c_str()) != 0)
    return fail("cannot replace " + target + ": " + os_error_text(errno));
  temp.keep();

  // The rename is done; flushing the directory only makes it survive a power cut sooner.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return ok_status();
}

Status restart_as(const std::string& path) {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back(path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(nullptr);
  close_on_exec_from(STDERR_FILENO + 1);
  ::execv(path.c_str(), argv.data());
  return fail("cannot start " + path + ": " + os_error_text(errno));
}

}  // namespace kovrix::platform
