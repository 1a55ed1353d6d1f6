// Finding the running instance's window on a real X server while other clients' windows come and
// go: a window that vanishes during the search must not end the searching (second) instance.
#include <gtest/gtest.h>
// After the test framework: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/single_instance.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/desktop_session.h"

using namespace kovrix;

namespace {

TEST(SingleInstance, AWindowThatVanishesDuringTheSearchDoesNotEndTheSecondStart) {
  ASSERT_TRUE(test::use_own_desktop());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Another client keeps making and destroying named top-level windows with children, so the
        // search keeps meeting windows that are gone by the time it asks about them.
        std::atomic<bool> stop{false};
        std::thread churn([&] {
          Display* d = XOpenDisplay(nullptr);
          if (!d) std::_Exit(5);
          while (!stop) {
            std::vector<Window> made;
            for (int i = 0; i < 50; ++i) {
              Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
              XStoreName(d, w, "churn");
              XCreateSimpleWindow(d, w, 0, 0, 5, 5, 0, 0, 0);
              made.push_back(w);
            }
            XFlush(d);
            for (Window w : made) XDestroyWindow(d, w);
            XFlush(d);
          }
          XCloseDisplay(d);
        });
        bool found = platform::bring_instance_forward(getpid(), "no.such.instance", 200, 0);
        stop = true;
        churn.join();
        std::_Exit(found ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
