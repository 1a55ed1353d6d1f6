// The event loop on Windows: the main thread's message loop, which the windows, the tray, the
// hotkeys, the keyboard hook and the workers' hand-off share.
#include "main/main_loop.h"

#include <windows.h>

namespace kovrix::main_loop {
namespace {

bool g_running = false;

void CALLBACK quit_loop(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (g_running) PostQuitMessage(0);
}

}  // namespace

void run() {
  g_running = true;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  g_running = false;
}

bool running() { return g_running; }

void end_after(unsigned ms) { SetTimer(nullptr, 0, ms, quit_loop); }

}  // namespace kovrix::main_loop
