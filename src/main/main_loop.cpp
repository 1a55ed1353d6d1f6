// The event loop on Linux: GLib's main loop, which GTK and the workers' hand-off share.
#include "main/main_loop.h"

#include <glib.h>

#include <memory>

namespace kovrix::main_loop {
namespace {

GMainLoop* g_loop = nullptr;  // while run runs

gboolean quit_loop(gpointer) {
  if (g_loop && g_main_loop_is_running(g_loop)) g_main_loop_quit(g_loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

void run() {
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
  g_loop = loop.get();
  g_main_loop_run(loop.get());
  g_loop = nullptr;
}

bool running() { return g_loop && g_main_loop_is_running(g_loop); }

void end_after(unsigned ms) { g_timeout_add(ms, quit_loop, nullptr); }

}  // namespace kovrix::main_loop
