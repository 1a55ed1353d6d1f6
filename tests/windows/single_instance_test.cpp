// One instance per session: a named mutex, and the running window found by its title and brought
// forward.
#include "platform/single_instance.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using namespace kovrix;

namespace {

// The process id keeps test programs running side by side apart, and the tick count separates
// later runs that get the same id. Two calls with the same word within one tick give the same
// name, so each use passes its own word.
std::string unique_name(const char* what) {
  return std::string("kovrix-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

// The class is registered once per process, by the initializer of a local static. Titles are
// widened char by char, which is right only for ASCII. Without WS_VISIBLE the window starts
// hidden, and the caller destroys it.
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
  EXPECT_EQ(platform::acquire_single_instance(id).guard, platform::Guard::Acquired);
  // The first result is already gone here, so the guard must outlast it for the same id to be
  // refused.
  EXPECT_EQ(platform::acquire_single_instance(id).guard, platform::Guard::AlreadyRunning);
  EXPECT_EQ(platform::acquire_single_instance(id + "-other").guard, platform::Guard::Acquired);
}

TEST(WindowsSingleInstance, BringsOurMarkedWindowBackNotALookAlike) {
  const std::string id = unique_name("mark");
  const int pid = static_cast<int>(GetCurrentProcessId());
  HWND ours = make_window("KOVRIX");
  ASSERT_TRUE(ours);
  ShowWindow(ours, SW_SHOWMINIMIZED);
  // Both windows share title, class and process, so only this mark, set before the second exists,
  // tells them apart.
  platform::mark_instance_windows(id);
  // Made after the mark: a window of another program that copied our title.
  HWND lookalike = make_window("KOVRIX");
  ASSERT_TRUE(lookalike);
  ShowWindow(lookalike, SW_SHOWMINIMIZED);

  EXPECT_FALSE(platform::bring_instance_forward(pid + 4, id, 2, 10)) << "another process";
  EXPECT_FALSE(platform::bring_instance_forward(pid, unique_name("absent"), 2, 10)) << "another mark";
  // Still minimized: the two refused calls must not have touched the window.
  EXPECT_TRUE(IsIconic(ours));
  EXPECT_TRUE(platform::bring_instance_forward(pid, id, 3, 10));
  EXPECT_FALSE(IsIconic(ours));
  EXPECT_TRUE(IsIconic(lookalike)) << "the look-alike is left alone";
  DestroyWindow(ours);
  DestroyWindow(lookalike);
}

TEST(WindowsSingleInstance, LeavesAHiddenWindowHidden) {
  const std::string id = unique_name("hidden");
  HWND hidden = make_window(unique_name("hidden-title"));
  ASSERT_TRUE(hidden);
  platform::mark_instance_windows(id);
  // True although nothing becomes visible: finding the marked window counts, and one never shown
  // stays hidden.
  EXPECT_TRUE(platform::bring_instance_forward(static_cast<int>(GetCurrentProcessId()), id, 3, 10));
  EXPECT_FALSE(IsWindowVisible(hidden));
  DestroyWindow(hidden);
}
