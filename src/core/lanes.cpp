// The worker lanes: each kind of blocking work runs at most its lane's number of jobs at once, the
// rest wait in the lane's queue. The same on every system; only the pool's threads differ.
#include <deque>
#include <mutex>

#include "base/log.h"
#include "core/dispatch.h"
#include "core/worker_pool.h"

namespace kovrix {

namespace pool {

std::atomic<bool> STOPPED{false};

void run_guarded(std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    log_line(std::string("unexpected error: ") + e.what());
  } catch (...) {
    log_line("unexpected error");
  }
}

}  // namespace pool

namespace {

constexpr size_t kMaxWaiting = 32;

struct LaneState {
  int limit;  // jobs running at once; the limits add up to the pool's threads
  int running = 0;
  std::deque<std::function<void()>> waiting;
};

std::mutex LANES_LOCK;
LaneState LANES[] = {{1}, {3}, {2}, {2}};  // Page, NowPlaying, Cover, Update

void start_in_lane(Lane lane, std::function<void()> fn);

// Runs one job, then the next one waiting in its lane (or frees the lane's place).
void run_in_lane(Lane lane, std::function<void()>& fn) {
  if (!pool::STOPPED) pool::run_guarded(fn);
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> lock(LANES_LOCK);
    LaneState& state = LANES[static_cast<int>(lane)];
    if (state.waiting.empty() || pool::STOPPED) {
      --state.running;
      return;
    }
    next = std::move(state.waiting.front());
    state.waiting.pop_front();
  }
  start_in_lane(lane, std::move(next));
}

void start_in_lane(Lane lane, std::function<void()> fn) {
  if (pool::start([lane, fn = std::move(fn)]() mutable { run_in_lane(lane, fn); })) return;
  log_line("worker start failed");
  std::lock_guard<std::mutex> lock(LANES_LOCK);
  --LANES[static_cast<int>(lane)].running;
}

}  // namespace

bool run_on_worker(Lane lane, std::function<void()> fn) {
  if (pool::STOPPED) return true;
  {
    std::lock_guard<std::mutex> lock(LANES_LOCK);
    LaneState& state = LANES[static_cast<int>(lane)];
    if (state.running >= state.limit) {
      if (state.waiting.size() >= kMaxWaiting) return false;
      state.waiting.push_back(std::move(fn));
      return true;
    }
    ++state.running;
  }
  start_in_lane(lane, std::move(fn));
  return true;
}

}  // namespace kovrix
