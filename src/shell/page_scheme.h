// The embedded page's own scheme: kovrix://app/ serves the page linked into the executable, and the
// web view may show nothing else. Internal to the shell. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace kovrix::shell {

inline constexpr const char* kScheme = "kovrix";
inline constexpr const char* kStartUrl = "kovrix://app/index.html";

// Serves the embedded page under kScheme in ctx, marked secure and CORS-enabled.
void register_page_scheme(WebKitWebContext* ctx);

// Lets view navigate only within the embedded page, opens no new windows, and reloads the page when
// the web process ends.
void keep_to_page(WebKitWebView* view);

// Shows the embedded page in view at kStartUrl.
void load_start_page(WebKitWebView* view);

}  // namespace kovrix::shell
