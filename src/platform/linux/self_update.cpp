#include "platform/self_update.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "base/log.h"
#include "base/raii.h"

extern char** environ;

namespace kovrix::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
// Names beside the executable: ".kovrix.update-XXXXXX" while a package downloads, ".kovrix.previous"
// for the program an update replaced, until the new one has started.
constexpr std::string_view kDownloadInfix = ".update-";
constexpr std::string_view kPreviousSuffix = ".previous";
constexpr const char* kDpkgInfoDir = "/var/lib/dpkg/info";
// How often the watcher looks whether the new program has confirmed its start.
constexpr int kWatchIntervalMs = 200;

// The processor this build runs on, as ELF names it.
#if defined(__x86_64__)
constexpr uint16_t kOwnMachine = EM_X86_64;
constexpr const char* kOwnMachineName = "x86-64";
#elif defined(__aarch64__)
constexpr uint16_t kOwnMachine = EM_AARCH64;
constexpr const char* kOwnMachineName = "AArch64";
#elif defined(__i386__)
constexpr uint16_t kOwnMachine = EM_386;
constexpr const char* kOwnMachineName = "x86";
#elif defined(__arm__)
constexpr uint16_t kOwnMachine = EM_ARM;
constexpr const char* kOwnMachineName = "ARM";
#elif defined(__riscv)
constexpr uint16_t kOwnMachine = EM_RISCV;
constexpr const char* kOwnMachineName = "RISC-V";
#else
#error "name this processor's ELF machine here"
#endif
constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kOwnByteOrder =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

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

std::string download_prefix(const std::string& target) {
  return "." + file_name_of(target) + std::string(kDownloadInfix);
}

std::string previous_of(const std::string& target) {
  return directory_of(target) + "/." + file_name_of(target) + std::string(kPreviousSuffix);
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

void sync_directory(const std::string& dir) {
  // Only makes a rename survive a power cut sooner.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
}

class LinuxUpdateFile final : public UpdateFile {
 public:
  LinuxUpdateFile(UniqueFd fd, std::string path, std::string dir)
      : fd_(std::move(fd)), path_(std::move(path)), dir_(std::move(dir)) {}
  ~LinuxUpdateFile() override {
    if (!installed_) ::unlink(path_.c_str());
  }
  const std::string& path() const override { return path_; }
  Status write(std::string_view bytes) override {
    if (!fd_) return fail("the update file is already closed");
    if (auto s = write_all(fd_.get(), bytes); !s) return fail("cannot write the update into " + dir_ + ": " + s.error());
    return ok_status();
  }
  Status finish() override {
    if (!fd_) return fail("the update file is already closed");
    if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0)
      return fail("cannot write the update into " + dir_ + ": " + os_error_text(errno));
    return ok_status();
  }
  bool finished() const { return !fd_; }
  void mark_installed() { installed_ = true; }

 private:
  UniqueFd fd_;
  std::string path_;
  std::string dir_;
  bool installed_ = false;
};

Result<std::pair<UniqueFd, std::string>> new_file_beside(const std::string& target) {
  std::string dir = directory_of(target);
  std::string pattern = dir + "/" + download_prefix(target) + "XXXXXX";
  int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (raw < 0) return fail("cannot write the update into " + dir + ": " + os_error_text(errno));
  return std::pair<UniqueFd, std::string>(UniqueFd(raw), pattern);
}

// Copies the program at from to a new file at to (made in to's folder, then renamed there).
Status copy_program(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return fail(os_error_text(errno));
  auto made = new_file_beside(to);
  if (!made) return fail(made.error());
  LinuxUpdateFile out(std::move(made->first), made->second, directory_of(to));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    if (auto s = out.write(std::string_view(buf, static_cast<size_t>(n))); !s) return s;
  }
  if (auto s = out.finish(); !s) return s;
  if (::chmod(out.path().c_str(), 0755) != 0 || ::rename(out.path().c_str(), to.c_str()) != 0)
    return fail(os_error_text(errno));
  out.mark_installed();
  return ok_status();
}

// Keeps the program at target as previous: a second name for the same file, or a copy where the
// file system has no second names.
Status keep_previous(const std::string& target, const std::string& previous) {
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT)
    return fail("cannot remove " + previous + ": " + os_error_text(errno));
  if (::link(target.c_str(), previous.c_str()) == 0) return ok_status();
  if (errno == ENOENT) return ok_status();  // nothing there yet to keep
  if (auto copied = copy_program(target, previous); !copied)
    return fail("cannot keep the previous program as " + previous + ": " + copied.error());
  return ok_status();
}

// Whether the file list at path (one path a line, as dpkg keeps them) has a line equal to one of
// names. Read a line at a time: the lists of all packages run to megabytes, and holding each whole
// would leave the process that much larger long after the check.
bool list_has_line(const std::string& path, const std::vector<std::string>& names) {
  std::ifstream list(path);
  std::string line;
  while (std::getline(list, line))
    if (std::find(names.begin(), names.end(), line) != names.end()) return true;
  return false;
}

// The package of the system's package manager (dpkg) that lists path among its files, if any. The
// list of a package named as the program is read first: usually it is the one.
std::optional<std::string> dpkg_owner(const std::string& path) {
  std::vector<std::string> names = {path};
  // On a system with a merged /usr, dpkg may list /bin/x for the file at /usr/bin/x.
  if (path.rfind("/usr/", 0) == 0) names.push_back(path.substr(4));
  DIR* dir = ::opendir(kDpkgInfoDir);
  if (!dir) return std::nullopt;
  std::vector<std::string> lists;
  while (dirent* e = ::readdir(dir)) {
    std::string file = e->d_name;
    if (file.size() > 5 && file.compare(file.size() - 5, 5, ".list") == 0) lists.push_back(std::move(file));
  }
  ::closedir(dir);
  const std::string program = path.substr(path.find_last_of('/') + 1);
  auto package_of = [](const std::string& file) {
    std::string package = file.substr(0, file.size() - 5);
    return package.substr(0, package.find(':'));  // "name:arch"
  };
  std::stable_partition(lists.begin(), lists.end(),
                        [&](const std::string& file) { return package_of(file) == program; });
  for (const auto& file : lists)
    if (list_has_line(std::string(kDpkgInfoDir) + "/" + file, names)) return package_of(file);
  return std::nullopt;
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

void write_text(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

// Runs in a child of a child of the program that restarts, so it belongs to no one once that
// program has gone; it only makes system calls (the process it was forked from has threads).
// It waits until the program it watches (the same process after the restart) confirms its start by
// removing previous, or ends without having done so; then it renames previous back over target
// and starts it with argv.
[[noreturn]] void watch_new_program(pid_t watched, const char* target, const char* previous, char** argv,
                                    const std::string& restored_line) {
  ::close_range(STDERR_FILENO + 1, ~0u, 0);
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, watched, 0));
  if (pidfd < 0 && errno != ENOSYS) _exit(0);  // gone already, or not ours to watch
  if (::fork() != 0) _exit(0);
  for (;;) {
    bool ended;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ended = ::poll(&p, 1, kWatchIntervalMs) > 0;
    } else {
      ::usleep(kWatchIntervalMs * 1000);
      ended = ::kill(watched, 0) != 0 && errno == ESRCH;
    }
    if (::access(previous, F_OK) != 0) _exit(0);  // started well
    if (!ended) continue;
    if (::rename(previous, target) != 0) _exit(1);
    write_text(STDERR_FILENO, restored_line);
    ::execve(target, argv, environ);
    _exit(1);
  }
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

Result<std::unique_ptr<UpdateFile>> create_update_file(const std::string& target) {
  auto made = new_file_beside(target);
  if (!made) return fail(made.error());
  return std::unique_ptr<UpdateFile>(
      std::make_unique<LinuxUpdateFile>(std::move(made->first), made->second, directory_of(target)));
}

Status check_runs_here(const UpdateFile& file) {
  const std::string expected = std::string("an ELF executable for ") + kOwnMachineName;
  UniqueFd fd(::open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("cannot read the update package: " + os_error_text(errno));
  unsigned char head[sizeof(Elf64_Ehdr)] = {};
  ssize_t n = ::read(fd.get(), head, sizeof head);
  auto refuse = [&](const std::string& what) {
    return fail("the update package is not a program for this computer: " + what + ", not " + expected);
  };
  if (n < EI_NIDENT || std::memcmp(head, ELFMAG, SELFMAG) != 0) return refuse("it is no ELF file");
  if (head[EI_CLASS] != kOwnClass)
    return refuse(head[EI_CLASS] == ELFCLASS64 ? "it is a 64-bit program" : "it is a 32-bit program");
  if (head[EI_DATA] != kOwnByteOrder) return refuse("its byte order is another");
  // e_type and e_machine follow e_ident in both classes.
  if (n < EI_NIDENT + 4) return refuse("it is cut short");
  uint16_t type, machine;
  std::memcpy(&type, head + EI_NIDENT, 2);
  std::memcpy(&machine, head + EI_NIDENT + 2, 2);
  if (type != ET_EXEC && type != ET_DYN) return refuse("it is no executable (ELF type " + std::to_string(type) + ")");
  if (machine != kOwnMachine) return refuse("it is for another processor (ELF machine " + std::to_string(machine) + ")");
  return ok_status();
}

Status install_update_file(UpdateFile& file, const std::string& target) {
  auto& own = static_cast<LinuxUpdateFile&>(file);
  if (!own.finished()) return fail("the update file is still open");
  if (::chmod(own.path().c_str(), 0755) != 0)
    return fail("cannot make the update executable: " + os_error_text(errno));
  std::string previous = previous_of(target);
  if (auto kept = keep_previous(target, previous); !kept) return kept;
  if (::rename(own.path().c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(previous.c_str());
    return fail("cannot replace " + target + ": " + os_error_text(err));
  }
  own.mark_installed();
  sync_directory(directory_of(target));
  return ok_status();
}

Status check_replaceable(const std::string& target) {
  // Root may write anywhere, but the files a package installed are the package manager's to replace.
  // Those belong to root; only then is the package manager's list of files worth reading.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && st.st_uid == 0)
    if (auto owner = dpkg_owner(target)) return fail(target + " belongs to the system package " + *owner);
  auto made = new_file_beside(target);
  if (!made) return fail(made.error());
  ::unlink(made->second.c_str());
  return ok_status();
}

Status restart_as(const std::string& path) {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back(path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string previous = previous_of(path);
  if (::access(previous.c_str(), F_OK) == 0) {
    // Everything the watcher needs is made here: after the fork it may only make system calls.
    std::string restored_line =
        "[KOVRIX] the updated program ended before it had started; the previous program is back\n";
    pid_t self = ::getpid();
    pid_t child = ::fork();
    if (child == 0) watch_new_program(self, path.c_str(), previous.c_str(), argv.data(), restored_line);
    if (child < 0) return fail("cannot watch the updated program's start: " + os_error_text(errno));
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  std::fflush(nullptr);
  close_on_exec_from(STDERR_FILENO + 1);
  ::execv(path.c_str(), argv.data());
  return fail("cannot start " + path + ": " + os_error_text(errno));
}

Status confirm_started(const std::string& path) {
  std::string previous = previous_of(path);
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT)
    return fail("cannot remove the previous program " + previous + ": " + os_error_text(errno));
  return ok_status();
}

void remove_leftover_downloads(const std::string& target) {
  std::string dir = directory_of(target);
  std::string prefix = download_prefix(target);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // mkostemp's six characters after the prefix, and only files of this user.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(::dirfd(d), name.c_str(), 0);
  }
  ::closedir(d);
}

}  // namespace kovrix::platform
