// Starting with Windows under Wine: the Run value with the program's quoted path, the system's
// switch that turns an entry off, and turning it off removing the value.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/autostart.h"

namespace kovrix::platform {
namespace {

constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApproved = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const char* kName = "KOVRIX test entry";
constexpr const wchar_t* kWideName = L"KOVRIX test entry";

// The Run value's text, or "(none)".
std::wstring run_value() {
  wchar_t data[2048];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kRun, kWideName, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return L"(none)";
  return data;
}

bool enabled() {
  auto r = autostart_enabled(kName);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() && *r;
}

TEST(Autostart, RunValueHoldsTheQuotedProgramAndFollowsTheSwitch) {
  ASSERT_TRUE(disable_autostart(kName).ok());
  EXPECT_FALSE(enabled());
  EXPECT_EQ(run_value(), L"(none)");

  ASSERT_TRUE(enable_autostart(kName).ok());
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  EXPECT_EQ(run_value(), L"\"" + std::wstring(exe) + L"\"");
  EXPECT_TRUE(enabled());

  // Switched off in the system's start-up settings: still in the Run key, yet off.
  const BYTE off[12] = {0x03};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kApproved, kWideName, REG_BINARY, off, sizeof off), ERROR_SUCCESS);
  EXPECT_FALSE(enabled());
  // Turning it on from the program clears that switch.
  ASSERT_TRUE(enable_autostart(kName).ok());
  EXPECT_TRUE(enabled());

  ASSERT_TRUE(disable_autostart(kName).ok());
  EXPECT_EQ(run_value(), L"(none)");
  EXPECT_FALSE(enabled());
  EXPECT_TRUE(disable_autostart(kName).ok()) << "turning off what is off is no failure";
}

TEST(Autostart, MenuLabelSaysWindows) {
  EXPECT_STREQ(autostart_label("ru"), "Запускать с Windows");
  EXPECT_STREQ(autostart_label("en"), "Start with Windows");
}

}  // namespace
}  // namespace kovrix::platform
