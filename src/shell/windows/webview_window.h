// The main window on Windows: a frameless Win32 window hosting a WebView2 controller, the page
// served from the program's own origin, the bridge over web messages. Main thread only.
#pragma once

#include <windows.h>

#include <memory>

#include "base/result.h"
#include "shell/shell.h"
#include "shell/windows/webview2_runtime.h"

namespace kovrix::shell {

class WebViewWindow;

// Makes the window and starts the web view in it (the view itself arrives later, through the
// message loop). Fails when the runtime cannot be loaded or the window cannot be made.
Result<std::shared_ptr<WebViewWindow>> open_webview_window(const WebView2Runtime& runtime, CallHandler on_call);

// The window as the page's window object and the host's features see it.
Window& window_of(WebViewWindow& window);

}  // namespace kovrix::shell
