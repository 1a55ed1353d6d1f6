// Replacing the running program on Windows. A running program's file cannot be written over or
// removed, but it can be renamed: the update is downloaded beside it, the running file is renamed
// aside ("<name>.previous") and the new one moved into its place. The restarting process gives up
// the single-instance guard, starts the new program and stays behind as its watcher: the new
// program confirms its start by renaming the previous file away; when it ends before that, the
// watcher puts the previous program back in place and starts it, so the user keeps a working one.
#include "platform/self_update.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/random.h"
#include "base/windows/wide.h"
#include "platform/windows/instance_guard.h"

namespace kovrix::platform {
namespace {

// Names beside the executable: "<name>.update-XXXXXXXXXXXX" while a package downloads,
// "<name>.previous" for the program an update replaced until the new one has started, and
// "<name>.discarded-XXXXXXXXXXXX" for a previous program that could not be removed yet (its file
// is still running) and goes at a later start.
constexpr std::string_view kDownloadInfix = ".update-";
constexpr std::string_view kDiscardedInfix = ".discarded-";
constexpr std::string_view kPreviousSuffix = ".previous";
constexpr size_t kRandomChars = 12;
// How often the watcher looks whether the new program has confirmed its start.
constexpr DWORD kWatchIntervalMs = 200;
// A file whose program just ended may stay locked a moment longer.
constexpr int kMoveTries = 25;
constexpr DWORD kMoveRetryMs = 200;

#if defined(__x86_64__)
constexpr uint16_t kOwnMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr const char* kOwnMachineName = "x86-64";
#elif defined(__aarch64__)
constexpr uint16_t kOwnMachine = IMAGE_FILE_MACHINE_ARM64;
constexpr const char* kOwnMachineName = "ARM64";
#elif defined(__i386__)
constexpr uint16_t kOwnMachine = IMAGE_FILE_MACHINE_I386;
constexpr const char* kOwnMachineName = "x86";
#else
#error "name this processor's PE machine here"
#endif

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string previous_of(const std::string& target) { return target + std::string(kPreviousSuffix); }

std::string random_suffix() {
  unsigned char bytes[kRandomChars];
  std::string suffix;
  if (random_bytes(bytes, sizeof bytes)) {
    for (unsigned char b : bytes) suffix += "0123456789abcdef"[b & 15];
  } else {
    suffix = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    suffix.resize(kRandomChars, '0');
  }
  return suffix;
}

bool exists(const std::string& path) { return GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool move_over(const std::string& from, const std::string& to) {
  return MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool move_new(const std::string& from, const std::string& to) {
  return MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool remove_file(const std::string& path) { return DeleteFileW(win::widen(path).c_str()) != 0; }

// A new file beside target: "<target>.update-<random>", or the failure.
Result<std::pair<UniqueHandle, std::string>> new_file_beside(const std::string& target) {
  std::string path = target + std::string(kDownloadInfix) + random_suffix();
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail("cannot write the update into " + directory_of(target) + ": " + win::error_text(GetLastError()));
  return std::pair<UniqueHandle, std::string>(UniqueHandle(h), path);
}

class WindowsUpdateFile final : public UpdateFile {
 public:
  WindowsUpdateFile(UniqueHandle file, std::string path, std::string dir)
      : file_(std::move(file)), path_(std::move(path)), dir_(std::move(dir)) {}
  ~WindowsUpdateFile() override {
    file_.reset();
    if (!installed_) remove_file(path_);
  }
  const std::string& path() const override { return path_; }
  Status write(std::string_view bytes) override {
    if (!file_) return fail("the update file is already closed");
    while (!bytes.empty()) {
      DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr))
        return fail("cannot write the update into " + dir_ + ": " + win::error_text(GetLastError()));
      bytes.remove_prefix(written);
    }
    return ok_status();
  }
  Status finish() override {
    if (!file_) return fail("the update file is already closed");
    bool flushed = FlushFileBuffers(file_.get()) != 0;
    DWORD err = GetLastError();
    file_.reset();
    if (!flushed) return fail("cannot write the update into " + dir_ + ": " + win::error_text(err));
    return ok_status();
  }
  bool finished() const { return !file_; }
  void mark_installed() { installed_ = true; }

 private:
  UniqueHandle file_;
  std::string path_;
  std::string dir_;
  bool installed_ = false;
};

// Takes a file out of the way for good: removed, or, while its program still runs, renamed to a
// name a later start removes. Returns whether the name is free afterwards.
bool discard(const std::string& path, const std::string& target) {
  if (remove_file(path)) return true;
  if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
  std::string later = target + std::string(kDiscardedInfix) + random_suffix();
  if (!move_new(path, later)) return false;
  remove_file(later);  // in case the program has ended meanwhile
  return true;
}

// The command line this process was started with, its own program's name replaced by path.
std::wstring command_line_for(const std::wstring& path) {
  std::wstring own = GetCommandLineW();
  size_t i = 0;
  if (!own.empty() && own[0] == L'"') {
    size_t close = own.find(L'"', 1);
    i = close == std::wstring::npos ? own.size() : close + 1;
  } else {
    while (i < own.size() && own[i] != L' ' && own[i] != L'\t') ++i;
  }
  return L"\"" + path + L"\"" + own.substr(i);
}

Result<UniqueHandle> start_program(const std::string& path) {
  std::wstring wpath = win::widen(path);
  std::wstring line = command_line_for(wpath);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wpath.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return fail("cannot start " + path + ": " + win::error_text(GetLastError()));
  CloseHandle(pi.hThread);
  return UniqueHandle(pi.hProcess);
}

// Puts the previous program back in place of the new one at path, which has ended.
bool go_back(const std::string& path) {
  std::string previous = previous_of(path);
  for (int i = 0; i < kMoveTries; ++i) {
    if (move_over(previous, path)) return true;
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    Sleep(kMoveRetryMs);
  }
  return false;
}

// Stays with the new program until it confirms its start (the previous file is gone) or ends
// without having done so; then the previous program is put back and started. Does not return.
[[noreturn]] void watch_new_program(HANDLE process, const std::string& path) {
  const std::string previous = previous_of(path);
  for (;;) {
    bool ended = WaitForSingleObject(process, kWatchIntervalMs) == WAIT_OBJECT_0;
    if (!exists(previous)) ExitProcess(0);  // started well
    if (!ended) continue;
    if (!go_back(path)) {
      log_line("the updated program ended before it had started, and the previous program could not be put back");
      ExitProcess(1);
    }
    log_line("the updated program ended before it had started; the previous program is back");
    auto restored = start_program(path);
    if (!restored) log_line(restored.error());
    ExitProcess(restored ? 0 : 1);
  }
}

}  // namespace

Result<std::string> running_executable() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return fail("cannot find the running executable: " + win::error_text(GetLastError()));
  path.resize(n);
  // Links followed, so the real file is replaced.
  UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() != INVALID_HANDLE_VALUE) {
    std::wstring real(32768, L'\0');
    DWORD m = GetFinalPathNameByHandleW(file.get(), real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED);
    if (m > 0 && m < real.size()) {
      real.resize(m);
      if (real.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        real = L"\\\\" + real.substr(8);
      } else if (real.rfind(L"\\\\?\\", 0) == 0) {
        real = real.substr(4);
      }
      path = real;
    }
  }
  return win::narrow(path);
}

Result<std::unique_ptr<UpdateFile>> create_update_file(const std::string& target) {
  auto made = new_file_beside(target);
  if (!made) return fail(made.error());
  return std::unique_ptr<UpdateFile>(
      std::make_unique<WindowsUpdateFile>(std::move(made->first), made->second, directory_of(target)));
}

Status check_runs_here(const UpdateFile& file) {
  const std::string expected = std::string("a Windows program for ") + kOwnMachineName;
  auto refuse = [&](const std::string& what) {
    return fail("the update package is not a program for this computer: " + what + ", not " + expected);
  };
  UniqueHandle h(CreateFileW(win::widen(file.path()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE)
    return fail("cannot read the update package: " + win::error_text(GetLastError()));
  auto read_at = [&](uint32_t offset, void* into, DWORD size) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD got = 0;
    return SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN) && ReadFile(h.get(), into, size, &got, nullptr) &&
           got == size;
  };
  IMAGE_DOS_HEADER dos{};
  if (!read_at(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return refuse("it is no program file");
  uint32_t signature = 0;
  IMAGE_FILE_HEADER header{};
  uint32_t pe_at = static_cast<uint32_t>(dos.e_lfanew);
  if (dos.e_lfanew <= 0 || !read_at(pe_at, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE)
    return refuse("it is an MS-DOS file without a Windows program");
  if (!read_at(pe_at + sizeof signature, &header, sizeof header)) return refuse("it is cut short");
  if (header.Machine != kOwnMachine)
    return refuse("it is for another processor (PE machine " + std::to_string(header.Machine) + ")");
  if (!(header.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE)) return refuse("it is no executable image");
  if (header.Characteristics & IMAGE_FILE_DLL) return refuse("it is a library (DLL)");
  return ok_status();
}

Status install_update_file(UpdateFile& file, const std::string& target) {
  auto& own = static_cast<WindowsUpdateFile&>(file);
  if (!own.finished()) return fail("the update file is still open");
  // A previous program kept by an earlier update that never confirmed goes first.
  std::string previous = previous_of(target);
  if (!discard(previous, target))
    return fail("cannot remove " + previous + ": " + win::error_text(GetLastError()));
  // The running program cannot be written over, but it can be renamed aside.
  bool had_target = exists(target);
  if (had_target && !move_new(target, previous))
    return fail("cannot replace " + target + ": " + win::error_text(GetLastError()));
  if (!move_new(own.path(), target)) {
    std::string why = win::error_text(GetLastError());
    if (had_target) (void)move_new(previous, target);
    return fail("cannot replace " + target + ": " + why);
  }
  own.mark_installed();
  return ok_status();
}

Status check_replaceable(const std::string& target) {
  auto made = new_file_beside(target);
  if (!made) return fail(made.error());
  made->first.reset();
  remove_file(made->second);
  return ok_status();
}

Status restart_as(const std::string& path) {
  const bool watch = exists(previous_of(path));
  // The new program takes the guard itself; it would find this one's and leave at once.
  release_single_instance();
  std::fflush(nullptr);
  auto started = start_program(path);
  if (!started) {
    if (watch && go_back(path)) {
      auto restored = start_program(path);
      if (restored) ExitProcess(0);
    }
    return fail(started.error());
  }
  if (watch) watch_new_program(started->get(), path);
  ExitProcess(0);
}

Status confirm_started(const std::string& path) {
  std::string previous = previous_of(path);
  // Renaming it away is the confirmation the watcher waits for; its file may still be running.
  if (!discard(previous, path))
    return fail("cannot remove the previous program " + previous + ": " + win::error_text(GetLastError()));
  return ok_status();
}

void remove_leftover_downloads(const std::string& target) {
  std::string dir = directory_of(target);
  std::string name = file_name_of(target);
  for (std::string_view infix : {kDownloadInfix, kDiscardedInfix}) {
    std::string prefix = name + std::string(infix);
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(win::widen(dir + "\\" + prefix + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      std::string file = win::narrow(found.cFileName);
      if (file.size() != prefix.size() + kRandomChars || file.compare(0, prefix.size(), prefix) != 0) continue;
      if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      remove_file(dir + "\\" + file);
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
}

}  // namespace kovrix::platform
