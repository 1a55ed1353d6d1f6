// One instance per session: a named mutex, and the running window found by its title and brought
// forward.
#include "platform/single_instance.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using namespace kovrix;

namespace {

std::string unique_name(const char* what) {
  return std::string("kovrix-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

HWND make_window(const std::string& title) {
  static const wchar_t* kClass = L"KOVRIX.test-window";
  static bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  std::wstring wide(title.begin(), title.end());
  return CreateWindowExW(0, kClass, wide.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

TEST(WindowsSingleInstance, SecondStartFindsTheFirst) {
  std::string id = unique_name("guard");
  EXPECT_EQ(platform::acquire_single_instance(id), platform::Guard::Acquired);
  EXPECT_EQ(platform::acquire_single_instance(id), platform::Guard::AlreadyRunning);
  EXPECT_EQ(platform::acquire_single_instance(id + "-other"), platform::Guard::Acquired);
}

TEST(WindowsSingleInstance, BringsAMinimizedWindowBackAndLeavesAHiddenOneHidden) {
  std::string shown_title = unique_name("shown"), hidden_title = unique_name("hidden");
  HWND shown = make_window(shown_title);
  HWND hidden = make_window(hidden_title);
  ASSERT_TRUE(shown && hidden);
  ShowWindow(shown, SW_SHOWMINIMIZED);
  ASSERT_TRUE(IsIconic(shown));

  EXPECT_TRUE(platform::bring_instance_forward(shown_title, 3, 10));
  EXPECT_FALSE(IsIconic(shown));
  EXPECT_TRUE(IsWindowVisible(shown));

  EXPECT_TRUE(platform::bring_instance_forward(hidden_title, 3, 10));
  EXPECT_FALSE(IsWindowVisible(hidden));

  EXPECT_FALSE(platform::bring_instance_forward(unique_name("absent"), 2, 10));
  DestroyWindow(shown);
  DestroyWindow(hidden);
}
