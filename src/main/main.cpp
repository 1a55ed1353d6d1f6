// Process entry: the single-instance guard, the shell, set-up in its fixed order, the event loop.
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "base/http.h"
#include "base/log.h"
#include "kovrix_config.h"
#include "main/app.h"
#include "core/dispatch.h"
#include "main/media_keys.h"
#include "main/shortcuts.h"
#include "main/tray.h"
#include "os_now_playing/os_now_playing.h"
#include "platform/single_instance.h"
#include "shell/shell.h"
#include "stream_proxy/proxy.h"

namespace kovrix {
void set_main_loop(GMainLoop* loop);

namespace {

// Set-up runs once on the main thread after the window and its web view exist and before the event
// loop starts. Only the tray may fail it; every other step logs and goes on.
Status set_up(shell::Window* window) {
  // The stream relay first: the page asks for its address as soon as it boots.
  if (auto port = proxy::start_stream_proxy(); !port) log_line("stream proxy failed: " + port.error());

  // The window title (the single-instance search relies on it).
  if (window) window->set_title(config::kWindowTitle);

  // The desktop's media controls, for the main window.
  if (window) osnp::init_os_now_playing(show_main_window);

  // The volume-key watch: sees every press of the volume keys without taking them.
  if (auto s = install_volume_key_watch(); !s) log_line("Windows volume hook failed");

  // Tray icon and menu: the one step whose failure stops the program.
  if (auto s = build_tray(); !s) return s;

  // Default hotkeys until the page applies its own.
  register_default_shortcuts();
  return ok_status();
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "error while running KOVRIX: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace
}  // namespace kovrix

int main(int argc, char** argv) {
  using namespace kovrix;
  // A peer that hangs up mid-write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  switch (platform::acquire_single_instance(config::kIdentifier)) {
    case platform::Guard::AlreadyRunning:
      // Arguments are not forwarded: the running window is only brought forward.
      platform::bring_instance_forward(config::kWindowTitle);
      return 0;
    case platform::Guard::Acquired:
    case platform::Guard::Unavailable:
      break;
  }

  http::global_init();
  init_dispatch();
  if (auto s = shell::init_toolkit(&argc, &argv); !s) die(s.error());

  auto window = shell::create_main_window();
  if (!window) die(window.error());
  set_main_window(*window);
  if (auto s = set_up(*window); !s) die(s.error());
  shell::start_test_probe(*window);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  set_main_loop(loop);
  g_main_loop_run(loop);
  return 0;
}
