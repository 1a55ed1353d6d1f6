// The Windows main loop is the thread's message loop: run_on_main posts a message to a
// message-only window made by init_dispatch, whose procedure runs the task when the loop
// dispatches it. Blocking work runs on the system's thread pool (the lanes are core/lanes.cpp).
#include "core/dispatch.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/log.h"
#include "core/worker_pool.h"

namespace kovrix {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"KOVRIX.dispatch";

struct DispatchState {
  HWND window = nullptr;
  std::thread::id main_id;
};
DispatchState DISPATCH;

using pool::run_guarded;

LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunTask) {
    auto* fn = reinterpret_cast<std::function<void()>*>(lp);
    run_guarded(*fn);
    delete fn;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void init_dispatch() {
  DISPATCH.main_id = std::this_thread::get_id();
  if (DISPATCH.window) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = dispatch_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
  DISPATCH.window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!DISPATCH.window) log_line("main-loop hand-off window could not be made");
}

bool on_main_thread() { return std::this_thread::get_id() == DISPATCH.main_id; }

void run_on_main(std::function<void()> fn) {
  // Always queued, never run in place; a task posted after the loop ended is never run.
  auto* heap = new std::function<void()>(std::move(fn));
  if (!DISPATCH.window || !PostMessageW(DISPATCH.window, kRunTask, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

void stop_workers() { pool::STOPPED = true; }

namespace pool {

namespace {

void CALLBACK run_job(PTP_CALLBACK_INSTANCE, void* data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  run_guarded(*fn);
}

}  // namespace

bool start(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  if (TrySubmitThreadpoolCallback(run_job, job, nullptr)) return true;
  delete job;
  return false;
}

}  // namespace pool

}  // namespace kovrix
