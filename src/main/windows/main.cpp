// The Windows entry: one instance per session, a WebView2 runtime or a clear message, then as on
// Linux: the window with the page bridge wired to the command table, the features' start in their
// fixed order (relay, overlay, volume keys, tray, hotkeys, update confirmation), the message loop,
// and the one clean-up every way out passes.
#include <windows.h>

#include <objbase.h>

#include <cstdio>

#include "base/log.h"
#include "base/windows/wide.h"
#include "core/dispatch.h"
#include "kovrix_config.h"
#include "main/app.h"
#include "main/commands.h"
#include "main/features.h"
#include "platform/single_instance.h"
#include "shell/windows/webview2_runtime.h"
#include "shell/windows/webview_window.h"

namespace {

constexpr int kExitNoRuntime = 2;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace kovrix;
  const platform::Instance instance = platform::acquire_single_instance(config::kIdentifier);
  switch (instance.guard) {
    case platform::Guard::AlreadyRunning:
      log_line("another instance is running; bringing it forward");
      (void)platform::bring_instance_forward(instance.holder, config::kIdentifier);
      return 0;
    case platform::Guard::HeldByOther:
    case platform::Guard::Refused:
      return 1;
    case platform::Guard::Unavailable:
      log_line("single-instance guard unavailable; starting anyway");
      break;
    case platform::Guard::Acquired:
      break;
  }

  auto runtime = shell::find_webview2_runtime();
  if (!runtime) {
    log_line("no WebView2 runtime found");
    MessageBoxW(nullptr, shell::kNoRuntimeText, shell::kNoRuntimeTitle, MB_OK | MB_ICONERROR);
    return kExitNoRuntime;
  }

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) log_line("COM could not start");
  init_dispatch();
  auto window = shell::open_webview_window(*runtime, bridge::handle_page_call);
  if (!window) {
    log_line(window.error());
    MessageBoxW(nullptr, win::widen(window.error()).c_str(), shell::kNoRuntimeTitle, MB_OK | MB_ICONERROR);
    return kExitNoRuntime;
  }
  set_main_window(&shell::window_of(**window));
  // A later start finds this window by its mark and our process id.
  platform::mark_instance_windows(config::kIdentifier);
  if (auto s = start_features(); !s) {
    log_line("error while running KOVRIX: " + s.error());
    std::fflush(nullptr);
    return 1;
  }
  finish(run_main_loop());
}
