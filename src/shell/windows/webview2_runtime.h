// Finding a WebView2 runtime (Windows only). The program ships no runtime: it uses the loader DLL
// beside the program when one is there, else the Evergreen runtime the system has installed.
#pragma once

#include <optional>
#include <string>

namespace kovrix::shell {

struct WebView2Runtime {
  enum class Kind { Loader, Evergreen } kind;
  std::wstring dll;      // WebView2Loader.dll, or the runtime's EmbeddedBrowserWebView.dll
  std::wstring version;  // Evergreen: the installed version ("120.0.2210.144"); loader: empty
};

std::optional<WebView2Runtime> find_webview2_runtime();

// What the user reads when no runtime was found, with how to install it.
extern const wchar_t* const kNoRuntimeTitle;
extern const wchar_t* const kNoRuntimeText;

}  // namespace kovrix::shell
