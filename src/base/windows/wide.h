// UTF-8 <-> UTF-16 for Win32 calls (Windows only). Invalid input is replaced, never an error.
#pragma once

#include <string>
#include <string_view>

namespace kovrix::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The system's words for a Win32 error code plus its number: "Access is denied. (os error 5)".
std::string error_text(unsigned long err);

}  // namespace kovrix::win
