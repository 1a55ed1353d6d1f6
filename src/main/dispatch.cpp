/*
 * Moves work between threads with GLib: closures for the main thread go through the default main
 * context, blocking jobs through one thread pool divided into lanes. run_on_worker takes a place
 * in the lane, queues the job or refuses it, and run_in_lane passes the place on when a job ends.
 * Lane counters and queues are shared between threads and guarded by g_lanes_mu. init_dispatch has
 * to be called on the main thread, whose id it records.
 */
#include "main/dispatch.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace kovrix {
namespace {

constexpr int kPoolThreads = 8;
GThreadPool* g_pool = nullptr;
std::thread::id g_main_id;

void run_guarded(std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    log_line(std::string("unexpected error: ") + e.what());
  } catch (...) {
    log_line("unexpected error");
  }
}

gboolean main_trampoline(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  run_guarded(*fn);
  // Removing the source makes the task run once; destroy_fn then frees it, so it must not be
  // deleted here.
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void worker_trampoline(gpointer data, gpointer) {
  auto* fn = static_cast<std::function<void()>*>(data);
  run_guarded(*fn);
  delete fn;
}

}  // namespace

void init_dispatch() {
  g_main_id = std::this_thread::get_id();
  if (!g_pool) g_pool = g_thread_pool_new(worker_trampoline, nullptr, kPoolThreads, FALSE, nullptr);
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // GLib calls the task before returning when this thread already owns the default context;
  // otherwise the task is queued for the loop.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, main_trampoline, heap, destroy_fn);
}

namespace {

constexpr size_t kMaxWaiting = 32;

struct LaneState {
  int limit;  // jobs running at once; the limits add up to kPoolThreads
  int running = 0;
  std::deque<std::function<void()>> waiting;
};

std::mutex g_lanes_mu;
// Indexed by the value of Lane, so the order must match the enum; 1 + 3 + 2 + 2 fills the 8 pool
// threads.
LaneState g_lanes[] = {{1}, {3}, {2}, {2}};  // Page, NowPlaying, Cover, Update

void push_to_pool(Lane lane, std::function<void()> fn);

// Runs one job, then the next one waiting in its lane (or frees the lane's place).
void run_in_lane(Lane lane, std::function<void()>& fn) {
  run_guarded(fn);
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> lock(g_lanes_mu);
    LaneState& state = g_lanes[static_cast<int>(lane)];
    if (state.waiting.empty()) {
      --state.running;
      return;
    }
    // running stays unchanged because the finished job's place passes straight to this one; the
    // push happens after the lock is released.
    next = std::move(state.waiting.front());
    state.waiting.pop_front();
  }
  push_to_pool(lane, std::move(next));
}

void push_to_pool(Lane lane, std::function<void()> fn) {
  if (!g_pool) g_pool = g_thread_pool_new(worker_trampoline, nullptr, kPoolThreads, FALSE, nullptr);
  auto* heap = new std::function<void()>([lane, fn = std::move(fn)]() mutable { run_in_lane(lane, fn); });
  if (!g_thread_pool_push(g_pool, heap, nullptr)) {
    // The pool could not take it (no thread could be made): run it on a plain thread instead.
    try {
      std::thread([heap] {
        run_guarded(*heap);
        delete heap;
      }).detach();
    } catch (...) {
      delete heap;
      log_line("worker start failed");
    }
  }
}

}  // namespace

bool run_on_worker(Lane lane, std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(g_lanes_mu);
    LaneState& state = g_lanes[static_cast<int>(lane)];
    if (state.running >= state.limit) {
      if (state.waiting.size() >= kMaxWaiting) return false;
      state.waiting.push_back(std::move(fn));
      return true;
    }
    ++state.running;
  }
  push_to_pool(lane, std::move(fn));
  return true;
}

}  // namespace kovrix
