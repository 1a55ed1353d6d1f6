#include "core/dispatch.h"

#include <glib.h>

#include <thread>

#include "base/log.h"

namespace kovrix {
namespace {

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
  if (!g_pool) g_pool = g_thread_pool_new(worker_trampoline, nullptr, 8, FALSE, nullptr);
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, main_trampoline, heap, destroy_fn);
}

void run_on_worker(std::function<void()> fn) {
  if (!g_pool) g_pool = g_thread_pool_new(worker_trampoline, nullptr, 8, FALSE, nullptr);
  auto* heap = new std::function<void()>(std::move(fn));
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

}  // namespace kovrix
