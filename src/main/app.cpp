#include "main/app.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "core/dispatch.h"
#include "core/events.h"
#include "main/features.h"
#include "main/main_loop.h"
#include "platform/self_update.h"

namespace kovrix {
namespace {

// main's globals, all of them. Touched on the main thread only.
struct AppState {
  shell::Window* main_window = nullptr;
  std::optional<std::string> restart_path;
  bool quitting = false;  // the page has been asked to flush; the loop ends shortly
};
AppState APP;

// How long the page gets to write what it still holds (its preferences' save delay) before the loop
// ends: its answer is not awaited, a page that hangs must not hold the quit.
constexpr unsigned kPageFlushMs = 150;

void quit_on_main() {
  // Without a running loop (a quit while nothing but a test spins the main context) the clean-up
  // runs here, at once.
  if (!main_loop::running()) {
    finish(APP.restart_path);
    return;
  }
  if (APP.quitting) return;
  APP.quitting = true;
  emit_event("flush-prefs");
  main_loop::end_after(kPageFlushMs);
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
  main_loop::run();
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
    std::_Exit(1);
  }
  // The web engine's own threads and any relay still streaming end with the process; static
  // destructors must not run under them.
  std::_Exit(0);
}

}  // namespace kovrix
