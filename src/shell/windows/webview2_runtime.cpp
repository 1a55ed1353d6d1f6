/*
 * Looks for a DLL that can start WebView2 and reports its path together with its kind, since the
 * two kinds are started through different entry points. A loader beside the program wins at once,
 * before the registry is read. Otherwise three registry places are tried in order, two for the
 * machine and then the user's, and a place counts just when its version, its folder and the DLL
 * itself are all there. Finding nothing is an ordinary result; the texts here are meant for that
 * case.
 */
#include "shell/windows/webview2_runtime.h"

#include <windows.h>

#include <shlobj.h>

namespace kovrix::shell {
namespace {

// The Evergreen runtime's client key of Microsoft's updater; "pv" holds the installed version.
constexpr const wchar_t* kClientKey = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring module_folder() {
  // 32768 characters hold the longest path Windows gives. On failure n is 0, no slash is found and
  // the folder becomes ".".
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

bool file_exists(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::wstring> installed_version(HKEY root, const std::wstring& key) {
  wchar_t value[128];
  DWORD size = sizeof value;
  // RegGetValueW ends the text with a null itself and fails if it does not fit, so value can be
  // read as a string afterwards.
  if (RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring version(value);
  // An uninstalled runtime leaves its key behind with an empty or zero version.
  if (version.empty() || version == L"0.0.0.0") return std::nullopt;
  return version;
}

std::wstring known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::wstring out;
  if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK) out = path;
  // The buffer is to be freed whether or not the call succeeded; freeing null does nothing.
  CoTaskMemFree(path);
  return out;
}

}  // namespace

const wchar_t* const kNoRuntimeTitle = L"KOVRIX";
const wchar_t* const kNoRuntimeText =
    L"KOVRIX needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
    L"Install the \"Evergreen\" WebView2 Runtime from Microsoft's WebView2 download page "
    L"(search for \"WebView2 Runtime download\"), then start KOVRIX again.";

std::optional<WebView2Runtime> find_webview2_runtime() {
  std::wstring loader = module_folder() + L"\\WebView2Loader.dll";
  if (file_exists(loader)) return WebView2Runtime{WebView2Runtime::Kind::Loader, loader, L""};

  struct Place {
    HKEY root;
    std::wstring key;
    // A reference, not a copy; the FOLDERID constants live as long as the program.
    REFKNOWNFOLDERID folder;
  };
  const Place places[] = {
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kClientKey, FOLDERID_ProgramFilesX86},
      {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kClientKey, FOLDERID_ProgramFiles},
      {HKEY_CURRENT_USER, std::wstring(L"Software\\") + kClientKey, FOLDERID_LocalAppData},
  };
  for (const Place& p : places) {
    auto version = installed_version(p.root, p.key);
    if (!version) continue;
    std::wstring base = known_folder(p.folder);
    if (base.empty()) continue;
    std::wstring dll =
        base + L"\\Microsoft\\EdgeWebView\\Application\\" + *version + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    // A version left in the registry without its DLL moves the search on to the next place.
    if (file_exists(dll)) return WebView2Runtime{WebView2Runtime::Kind::Evergreen, dll, *version};
  }
  return std::nullopt;
}

}  // namespace kovrix::shell
