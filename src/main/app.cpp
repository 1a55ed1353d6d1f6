#include "main/app.h"

#include <glib.h>

#include <memory>

#include <unistd.h>

#include <cstdio>

#include "base/log.h"
#include "core/dispatch.h"
#include "core/events.h"
#include "main/features.h"
#include "platform/self_update.h"

namespace kovrix {
namespace {

// main's globals, all of them. Touched on the main thread only.
struct AppState {
  shell::Window* main_window = nullptr;
  GMainLoop* loop = nullptr;  // while run_main_loop runs
  std::optional<std::string> restart_path;
  bool quitting = false;  // the page has been asked to flush; the loop ends shortly
};
AppState APP;

// How long the page gets to write what it still holds (its preferences' save delay) before the loop
// ends: its answer is not awaited, a page that hangs must not hold the quit.
constexpr guint kPageFlushMs = 150;

gboolean quit_loop(gpointer) {
  if (APP.loop && g_main_loop_is_running(APP.loop)) g_main_loop_quit(APP.loop);
  return G_SOURCE_REMOVE;
}

void quit_on_main() {
  // Without a running loop (a quit while nothing but a test spins the main context) the clean-up
  // runs here, at once.
  if (!APP.loop || !g_main_loop_is_running(APP.loop)) {
    finish(APP.restart_path);
    return;
  }
  if (APP.quitting) return;
  APP.quitting = true;
  emit_event("flush-prefs");
  g_timeout_add(kPageFlushMs, quit_loop, nullptr);
}

}  // namespace

shell::Window* main_window() { return APP.main_window; }
void set_main_window(shell::Window* w) { APP.main_window = w; }

void show_main_window() {
  if (auto* w = main_window()) {
    w->unminimize();
    w->show();
    w->focus();
  }
}

void hide_main_window() {
  if (auto* w = main_window()) w->hide();
}

void request_quit() { run_on_main(quit_on_main); }

void request_restart(const std::string& path) {
  run_on_main([path] {
    APP.restart_path = path;
    quit_on_main();
  });
}

std::optional<std::string> run_main_loop() {
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  APP.loop = loop.get();
  g_main_loop_run(loop.get());
  APP.loop = nullptr;
  return APP.restart_path;
}

void finish(const std::optional<std::string>& restart) {
  stop_features();
  stop_workers();
  std::fflush(nullptr);
  if (restart) {
    // Returns only on failure; the installed program is in place but could not be started.
    Status s = platform::restart_as(*restart);
    log_line("restart failed: " + s.error());
    std::fflush(nullptr);
    _exit(1);
  }
  // The web engine's own threads and any relay still streaming end with the process; static
  // destructors must not run under them.
  _exit(0);
}

}  // namespace kovrix
