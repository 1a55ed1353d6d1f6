// Replacing the running program on Windows. A running program's file cannot be written or
// replaced, but it can be renamed: the update is written beside it, the running file is renamed
// aside ("<name>.old"), the new one moved into its place. Starting it gives up the single-instance
// guard first; a new program that does not start, or ends at once with a failure, is moved away
// again and the previous one put back, so the user keeps a working program.
#include "platform/self_update.h"

#include <windows.h>

#include <memory>
#include <string>

#include "base/random.h"
#include "base/windows/wide.h"
#include "kovrix_config.h"
#include "platform/single_instance.h"
#include "platform/windows/instance_guard.h"

namespace kovrix::platform {
namespace {

// How long a started program must keep running to count as started.
constexpr DWORD kStartGraceMs = 3000;

std::string directory_of(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string aside_name(const std::string& target) { return target + ".old"; }

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A new file beside target: "<target>.update-<random>", or the failure.
Result<std::pair<UniqueHandle, std::string>> new_file_beside(const std::string& target) {
  unsigned char bytes[6];
  std::string suffix;
  if (random_bytes(bytes, sizeof bytes)) {
    for (unsigned char b : bytes) suffix += "0123456789abcdef"[b & 15];
  } else {
    suffix = std::to_string(GetCurrentProcessId());
  }
  std::string path = target + ".update-" + suffix;
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail("cannot write the update into " + directory_of(target) + ": " + win::error_text(GetLastError()));
  return std::pair<UniqueHandle, std::string>(UniqueHandle(h), path);
}

bool move(const std::string& from, const std::string& to) {
  return MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool exists(const std::string& path) { return GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Puts the program renamed aside back in place of a new one that did not start.
void go_back(const std::string& path) {
  std::string aside = aside_name(path);
  if (!exists(aside)) return;
  (void)move(aside, path);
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

Status check_replaceable(const std::string& target) {
  auto made = new_file_beside(target);
  if (!made) return fail(made.error());
  made->first.reset();
  DeleteFileW(win::widen(made->second).c_str());
  return ok_status();
}

Status replace_executable(const std::string& target, std::string_view bytes) {
  auto made = new_file_beside(target);
  if (!made) return fail(made.error());
  std::string temp = made->second;
  auto drop_temp = [&] { DeleteFileW(win::widen(temp).c_str()); };
  std::string dir = directory_of(target);
  HANDLE h = made->first.get();
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
      std::string why = win::error_text(GetLastError());
      made->first.reset();
      drop_temp();
      return fail("cannot write the update into " + dir + ": " + why);
    }
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(h)) {
    std::string why = win::error_text(GetLastError());
    made->first.reset();
    drop_temp();
    return fail("cannot write the update into " + dir + ": " + why);
  }
  made->first.reset();

  // The running program cannot be overwritten, but it can be renamed aside.
  std::string aside = aside_name(target);
  bool had_target = exists(target);
  if (had_target && !move(target, aside)) {
    std::string why = win::error_text(GetLastError());
    drop_temp();
    return fail("cannot replace " + target + ": " + why);
  }
  if (!move(temp, target)) {
    std::string why = win::error_text(GetLastError());
    if (had_target) (void)move(aside, target);
    drop_temp();
    return fail("cannot replace " + target + ": " + why);
  }
  return ok_status();
}

Status restart_as(const std::string& path) {
  // The arguments this program got, after its own name, go to the new one unchanged.
  std::wstring own = GetCommandLineW();
  std::wstring rest;
  {
    size_t i = 0;
    if (!own.empty() && own[0] == L'"') {
      size_t close = own.find(L'"', 1);
      i = close == std::wstring::npos ? own.size() : close + 1;
    } else {
      while (i < own.size() && own[i] != L' ' && own[i] != L'\t') ++i;
    }
    rest = own.substr(i);
  }
  std::wstring wpath = win::widen(path);
  std::wstring line = L"\"" + wpath + L"\"" + rest;

  // The new program takes the guard itself; it would find this one's and leave at once.
  release_single_instance();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wpath.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::string why = win::error_text(GetLastError());
    go_back(path);
    (void)acquire_single_instance(config::kIdentifier);
    return fail("cannot start " + path + ": " + why);
  }
  UniqueHandle process(pi.hProcess), thread(pi.hThread);
  DWORD code = 0;
  if (WaitForSingleObject(pi.hProcess, kStartGraceMs) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code) &&
      code != 0) {
    go_back(path);
    (void)acquire_single_instance(config::kIdentifier);
    return fail("the new program ended at once (exit code " + std::to_string(code) + "); the previous one is back");
  }
  ExitProcess(0);
}

}  // namespace kovrix::platform
