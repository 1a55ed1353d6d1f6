// The Windows entry: one instance per session, a WebView2 runtime or a clear message, the relay,
// the window, the message loop.
#include <windows.h>

#include <objbase.h>

#include <cstdio>

#include "base/log.h"
#include "base/windows/wide.h"
#include "core/dispatch.h"
#include "kovrix_config.h"
#include "platform/single_instance.h"
#include "shell/windows/webview2_runtime.h"
#include "shell/windows/webview_window.h"
#include "stream_proxy/proxy.h"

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
  if (auto port = proxy::start_stream_proxy(); !port) log_line(port.error());
  auto window = shell::open_webview_window(*runtime, {});
  if (!window) {
    log_line(window.error());
    MessageBoxW(nullptr, win::widen(window.error()).c_str(), shell::kNoRuntimeTitle, MB_OK | MB_ICONERROR);
    return kExitNoRuntime;
  }
  platform::mark_instance_windows(config::kIdentifier);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  proxy::stop_stream_proxy();
  stop_workers();
  std::fflush(nullptr);
  return static_cast<int>(msg.wParam);
}
