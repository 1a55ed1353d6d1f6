// Autostart as a value in the user's Run key: the product's name, the program's path in quotes.
// The Startup page of the Task Manager and the system's settings switch an entry off without
// removing it, by a value of the same name under StartupApproved\Run whose first byte is odd;
// such an entry counts as off, and enabling clears that mark.
#include "platform/autostart.h"

#include <windows.h>

#include "base/windows/wide.h"
#include "platform/self_update.h"

namespace kovrix::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string reg_error(const char* what, LSTATUS status) {
  return std::string(what) + ": " + win::error_text(static_cast<unsigned long>(status));
}

// Removes a value; one that is not there is no failure.
Status delete_value(const wchar_t* key, const std::wstring& name) {
  LSTATUS s = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name.c_str());
  if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return fail(reg_error("cannot change the Run key", s));
  return ok_status();
}

// Whether the system's start-up settings switched the entry off.
bool switched_off(const std::wstring& name) {
  BYTE data[16] = {0};
  DWORD size = sizeof data;
  LSTATUS s = RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str(), RRF_RT_REG_BINARY, nullptr, data, &size);
  return s == ERROR_SUCCESS && size > 0 && (data[0] & 1) != 0;
}

}  // namespace

Result<bool> autostart_enabled(const std::string& name) {
  std::wstring value = win::widen(name);
  DWORD size = 0;
  LSTATUS s = RegGetValueW(HKEY_CURRENT_USER, kRunKey, value.c_str(), RRF_RT_ANY,
                           nullptr, nullptr, &size);
  if (s == ERROR_FILE_NOT_FOUND) return false;
  if (s != ERROR_SUCCESS) return fail(reg_error("cannot read the Run key", s));
  return !switched_off(value);
}

Status enable_autostart(const std::string& name) {
  auto exe = running_executable();
  if (!exe) return fail(exe.error());
  // Quoted, so a path with spaces ("Program Files") is one program and not a program with arguments.
  std::wstring command = L"\"" + win::widen(*exe) + L"\"";
  std::wstring value = win::widen(name);
  LSTATUS s = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, value.c_str(), REG_SZ, command.c_str(),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (s != ERROR_SUCCESS) return fail(reg_error("cannot write the Run key", s));
  return delete_value(kApprovedKey, value);
}

Status disable_autostart(const std::string& name) {
  std::wstring value = win::widen(name);
  if (auto s = delete_value(kRunKey, value); !s) return s;
  return delete_value(kApprovedKey, value);
}

const char* autostart_label(const std::string& lang) {
  return lang == "en" ? "Start with Windows" : "Запускать с Windows";
}

}  // namespace kovrix::platform
