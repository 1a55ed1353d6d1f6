// Process entry: the single-instance guard, the shell, the features' start in their fixed order,
// the event loop, and the one clean-up that every way out (quit, restart after an update) passes.
#include <csignal>
#include <cstdio>
#include <string>

#include "base/log.h"
#include "core/dispatch.h"
#include "kovrix_config.h"
#include "main/app.h"
#include "main/commands.h"
#include "main/features.h"
#include "platform/single_instance.h"
#include "shell/shell.h"

namespace kovrix {
namespace {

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

  auto instance = platform::acquire_single_instance(config::kIdentifier);
  switch (instance.guard) {
    case platform::Guard::AlreadyRunning:
      // Arguments are not forwarded: the running window is only brought forward.
      if (!platform::bring_instance_forward(instance.holder, config::kIdentifier))
        log_line("already running as process " + std::to_string(instance.holder) + ", whose window did not answer");
      return 0;
    case platform::Guard::HeldByOther:
    case platform::Guard::Refused:
      // Said in the log; a start that cannot tell whether it is alone does not run.
      return 1;
    case platform::Guard::Acquired:
    case platform::Guard::Unavailable:
      break;
  }

  init_dispatch();
  if (auto s = shell::init_toolkit(&argc, &argv); !s) die(s.error());

  shell::PageStart start;
  start.relay_base = start_relay_before_page();
  auto window = shell::create_main_window(bridge::handle_page_call, start);
  if (!window) die(window.error());
  set_main_window(window->get());
  (*window)->set_title(config::kWindowTitle);
  // A later start finds this window by its mark and our process id.
  platform::mark_instance_windows(config::kIdentifier);
  if (auto s = start_features(); !s) die(s.error());
  shell::start_test_probe(**window);

  finish(run_main_loop());
}
