// One instance per user session: a named mutex in the session's namespace, held until the process
// ends. The running window is found by a property only our windows carry (named after the
// identifier) and, when known, by its process, never by its title: any program may copy a title.
#include "platform/single_instance.h"

#include <windows.h>

#include <thread>

#include "base/windows/wide.h"
#include "platform/windows/instance_guard.h"

namespace kovrix::platform {
namespace {

HANDLE GUARD = nullptr;

std::wstring mark_name(const std::string& identifier) {
  return L"KOVRIX.instance." + win::widen(identifier);
}

struct Search {
  std::wstring mark;
  DWORD pid = 0;  // 0: any process
  HWND found = nullptr;
};

BOOL CALLBACK find_marked(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (!GetPropW(hwnd, s->mark.c_str())) return TRUE;
  if (s->pid != 0) {
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner != s->pid) return TRUE;
  }
  s->found = hwnd;
  return FALSE;
}

BOOL CALLBACK mark_own(HWND hwnd, LPARAM param) {
  auto* mark = reinterpret_cast<const std::wstring*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner == GetCurrentProcessId()) SetPropW(hwnd, mark->c_str(), reinterpret_cast<HANDLE>(1));
  return TRUE;
}

}  // namespace

Instance acquire_single_instance(const std::string& identifier) {
  std::wstring name = L"Local\\" + win::widen(identifier);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return Instance{Guard::Unavailable, 0};
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return Instance{Guard::AlreadyRunning, 0};
  }
  GUARD = mutex;
  return Instance{Guard::Acquired, static_cast<int>(GetCurrentProcessId())};
}

void release_single_instance() {
  if (GUARD) CloseHandle(GUARD);
  GUARD = nullptr;
}

void mark_instance_windows(const std::string& identifier) {
  std::wstring mark = mark_name(identifier);
  EnumWindows(mark_own, reinterpret_cast<LPARAM>(&mark));
}

bool bring_instance_forward(int pid, const std::string& identifier, int tries, int pause_ms) {
  for (int i = 0; i < tries; ++i) {
    Search s{mark_name(identifier), static_cast<DWORD>(pid), nullptr};
    EnumWindows(find_marked, reinterpret_cast<LPARAM>(&s));
    if (HWND hwnd = s.found) {
      if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
      // A hidden window (in the tray) stays hidden; a visible one comes to the front.
      if (IsWindowVisible(hwnd)) SetForegroundWindow(hwnd);
      return true;
    }
    if (i + 1 < tries) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return false;
}

}  // namespace kovrix::platform
