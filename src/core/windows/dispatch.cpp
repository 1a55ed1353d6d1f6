// The Windows main loop is the thread's message loop: run_on_main posts a message to a
// message-only window made by init_dispatch, whose procedure runs the task when the loop
// dispatches it. Blocking work runs on the system's thread pool, limited per lane as on Linux.
#include "core/dispatch.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace kovrix {
namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"KOVRIX.dispatch";

struct DispatchState {
  HWND window = nullptr;
  std::thread::id main_id;
  std::atomic<bool> stopped{false};
};
DispatchState DISPATCH;

void run_guarded(std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    log_line(std::string("unexpected error: ") + e.what());
  } catch (...) {
    log_line("unexpected error");
  }
}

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

void stop_workers() { DISPATCH.stopped = true; }

namespace {

constexpr size_t kMaxWaiting = 32;

struct LaneState {
  int limit;
  int running = 0;
  std::deque<std::function<void()>> waiting;
};

std::mutex LANES_LOCK;
LaneState LANES[] = {{1}, {3}, {2}, {2}};  // Page, NowPlaying, Cover, Update

struct Job {
  Lane lane;
  std::function<void()> fn;
};

void CALLBACK run_job(PTP_CALLBACK_INSTANCE, void* data);

void submit(Lane lane, std::function<void()> fn) {
  auto* job = new Job{lane, std::move(fn)};
  if (!TrySubmitThreadpoolCallback(run_job, job, nullptr)) {
    log_line("worker start failed");
    std::lock_guard<std::mutex> lock(LANES_LOCK);
    --LANES[static_cast<int>(lane)].running;
    delete job;
  }
}

// Runs one job, then the next one waiting in its lane (or frees the lane's place).
void CALLBACK run_job(PTP_CALLBACK_INSTANCE, void* data) {
  auto* job = static_cast<Job*>(data);
  Lane lane = job->lane;
  if (!DISPATCH.stopped) run_guarded(job->fn);
  delete job;
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> lock(LANES_LOCK);
    LaneState& state = LANES[static_cast<int>(lane)];
    if (state.waiting.empty() || DISPATCH.stopped) {
      --state.running;
      return;
    }
    next = std::move(state.waiting.front());
    state.waiting.pop_front();
  }
  submit(lane, std::move(next));
}

}  // namespace

bool run_on_worker(Lane lane, std::function<void()> fn) {
  if (DISPATCH.stopped) return true;
  {
    std::lock_guard<std::mutex> lock(LANES_LOCK);
    LaneState& state = LANES[static_cast<int>(lane)];
    if (state.running >= state.limit) {
      if (state.waiting.size() >= kMaxWaiting) return false;
      state.waiting.push_back(std::move(fn));
      return true;
    }
    ++state.running;
  }
  submit(lane, std::move(fn));
  return true;
}

}  // namespace kovrix
