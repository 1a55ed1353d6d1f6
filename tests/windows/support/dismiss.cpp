// Finds a message box by its title, prints its text and presses its OK button, as a user would:
//   kovrix_test_dismiss <title>
// Exit code 0 when a box was found and dismissed, 1 when none appeared within 60 seconds.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL CALLBACK collect_text(HWND child, LPARAM out) {
  wchar_t cls[32] = {0};
  GetClassNameW(child, cls, 32);
  if (lstrcmpiW(cls, L"Static") != 0) return TRUE;
  wchar_t text[2048] = {0};
  GetWindowTextW(child, text, 2048);
  auto* all = reinterpret_cast<std::wstring*>(out);
  if (text[0]) *all += std::wstring(text) + L"\n";
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  for (int i = 0; i < 600; ++i) {
    // "#32770" is the class of dialog boxes, message boxes included.
    if (HWND box = FindWindowW(L"#32770", argv[1])) {
      std::wstring text;
      EnumChildWindows(box, collect_text, reinterpret_cast<LPARAM>(&text));
      int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<size_t>(n), '\0');
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), n, nullptr, nullptr);
      std::printf("box text: %s", utf8.c_str());
      std::fflush(stdout);
      HWND ok = GetDlgItem(box, IDOK);
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
      return 0;
    }
    Sleep(100);
  }
  return 1;
}
