// The worker pool when the system cannot make a thread for a job: GLib keeps the job queued, so it
// must run once, when a thread is there again, and be freed once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/dispatch.h"
#include "support/address_space.h"
#include "support/fake_upstream.h"

using namespace kovrix;
using namespace std::chrono_literals;

namespace {

// Pushes a job while no thread can be made, then one more with room again; exits with 0 when each
// ran exactly once.
[[noreturn]] void push_while_starved() {
  init_dispatch();
  std::atomic<int> starved{0};
  std::atomic<int> later{0};
  bool taken = false;
  {
    test::TightAddressSpace tight;
    taken = run_on_worker(Lane::Page, [&starved] { ++starved; });
  }
  // With room again, the next job gets a thread, and the queued one runs as well.
  run_on_worker(Lane::NowPlaying, [&later] { ++later; });
  bool ran = test::wait_until([&] { return starved.load() >= 1 && later.load() >= 1; }, 10s);
  // Time for a second run of either, had there been one.
  std::this_thread::sleep_for(300ms);
  std::_Exit(taken && ran && starved.load() == 1 && later.load() == 1 ? 0 : 1);
}

}  // namespace

// Runs in a fresh process (a death test), so no idle pool thread of an earlier test takes the job.
TEST(Dispatch, AJobPushedWhenNoThreadCanBeMadeRunsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(push_while_starved(), ::testing::ExitedWithCode(0), "");
}
