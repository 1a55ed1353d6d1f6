#include "main/app.h"

#include <glib.h>

#include <atomic>
#include <cstdlib>

#include "core/dispatch.h"

namespace kovrix {
namespace {
shell::Window* g_main_window = nullptr;
GMainLoop* g_loop = nullptr;
}  // namespace

shell::Window* main_window() { return g_main_window; }
void set_main_window(shell::Window* w) { g_main_window = w; }

void set_main_loop(GMainLoop* loop) { g_loop = loop; }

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

void request_quit() {
  run_on_main([] {
    if (g_loop && g_main_loop_is_running(g_loop)) {
      g_main_loop_quit(g_loop);
    } else {
      std::_Exit(0);
    }
  });
}

}  // namespace kovrix
