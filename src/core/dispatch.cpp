#include "core/dispatch.h"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/glib_raii.h"
#include "base/log.h"
#include "core/worker_pool.h"

namespace kovrix {
namespace {

constexpr int kPoolThreads = 8;

// The pool and the main thread's id: set by init_dispatch, the pool ended by stop_workers.
struct DispatchState {
  GThreadPool* pool = nullptr;
  std::thread::id main_id;
};
DispatchState DISPATCH;

using pool::run_guarded;

gboolean main_trampoline(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  run_guarded(*fn);
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// A job the pool holds and, when the pool could not make a thread for it, a spare thread too:
// whichever comes first runs it, the other finds it taken. Each holder frees only its own share.
struct SharedJob {
  std::atomic<bool> taken{false};
  std::function<void()> fn;
  void run_once() {
    if (!taken.exchange(true)) run_guarded(fn);
  }
};

void pool_trampoline(gpointer data, gpointer) {
  auto* job = static_cast<std::shared_ptr<SharedJob>*>(data);
  (*job)->run_once();
  delete job;
}

GThreadPool* new_pool() { return g_thread_pool_new(pool_trampoline, nullptr, kPoolThreads, FALSE, nullptr); }

}  // namespace

void init_dispatch() {
  DISPATCH.main_id = std::this_thread::get_id();
  if (!DISPATCH.pool) DISPATCH.pool = new_pool();
}

bool on_main_thread() { return std::this_thread::get_id() == DISPATCH.main_id; }

void run_on_main(std::function<void()> fn) {
  // Always queued, never run in place: a caller that could take the main context (any thread, once
  // the loop has stopped) must not run main-thread work itself.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, main_trampoline, new std::function<void()>(std::move(fn)), destroy_fn);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void stop_workers() {
  pool::STOPPED = true;
  if (!DISPATCH.pool) return;
  // No queued task starts any more; running ones finish on their own, and what they hand back to
  // the main loop never runs once it has stopped.
  g_thread_pool_set_max_threads(DISPATCH.pool, 0, nullptr);
}

namespace pool {

bool start(std::function<void()> fn) {
  if (!DISPATCH.pool) DISPATCH.pool = new_pool();
  auto job = std::make_shared<SharedJob>();
  job->fn = std::move(fn);
  GError* raw = nullptr;
  // A false answer means no new thread could be made, but the pool has queued the job all the
  // same: an existing thread (or the next one made) still runs it.
  bool pushed = g_thread_pool_push(DISPATCH.pool, new std::shared_ptr<SharedJob>(job), &raw);
  GErrorPtr err(raw);
  if (pushed) return true;
  // Try a thread of its own so the job need not wait for the pool; no harm if that fails too.
  try {
    std::thread([job] {
      if (!STOPPED) job->run_once();
    }).detach();
  } catch (...) {
    log_line("worker start failed; the job waits for a pool thread");
  }
  return true;
}

}  // namespace pool

}  // namespace kovrix
