// The main-loop hand-off on Windows: work queued from any thread runs on the thread that pumps the
// message loop, in order, and never in place.
#include "core/dispatch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kovrix;

TEST(WindowsDispatch, WorkerResultsRunOnTheMessageLoopInOrder) {
  init_dispatch();
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  bool in_place = true;
  run_on_main([&] { order.push_back(0); });
  in_place = !order.empty();
  std::atomic<bool> worker_done{false};
  ASSERT_TRUE(run_on_worker(Lane::Page, [&] {
    for (int i = 1; i <= 3; ++i)
      run_on_main([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), main_id);
        EXPECT_TRUE(on_main_thread());
        order.push_back(i);
      });
    worker_done = true;
  }));
  MSG msg;
  for (int spins = 0; spins < 500 && order.size() < 4; ++spins) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  EXPECT_FALSE(in_place);
  EXPECT_TRUE(worker_done);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}
