/*
 * Converts text in two passes, one call that measures and one that fills a string of exactly that
 * size, and builds Win32 error messages on top of narrow.
 */
#include "base/windows/wide.h"

#include <windows.h>

namespace kovrix::win {

std::wstring widen(std::string_view utf8) {
  // The API rejects a zero length, so empty input returns first.
  if (utf8.empty()) return {};
  // With an explicit length the count includes no terminator: "é", 2 bytes, gives n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(unsigned long err) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, which LocalFree must give back; inserts stay unexpanded
  // because no arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = n && text ? narrow(std::wstring_view(text, n)) : "system error";
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
  return words + " (os error " + std::to_string(err) + ")";
}

}  // namespace kovrix::win
