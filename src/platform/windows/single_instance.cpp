// One instance per user session: a named mutex in the session's namespace, held until the process
// ends; the running window is found by its exact title.
#include "platform/single_instance.h"

#include <windows.h>

#include <thread>

#include "base/windows/wide.h"
#include "platform/windows/instance_guard.h"

namespace kovrix::platform {
namespace {

HANDLE GUARD = nullptr;

}  // namespace

Guard acquire_single_instance(const std::string& identifier) {
  std::wstring name = L"Local\\" + win::widen(identifier);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return Guard::Unavailable;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return Guard::AlreadyRunning;
  }
  GUARD = mutex;
  return Guard::Acquired;
}

void release_single_instance() {
  if (GUARD) CloseHandle(GUARD);
  GUARD = nullptr;
}

bool bring_instance_forward(const std::string& title, int tries, int pause_ms) {
  std::wstring wide = win::widen(title);
  for (int i = 0; i < tries; ++i) {
    if (HWND hwnd = FindWindowW(nullptr, wide.c_str())) {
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
