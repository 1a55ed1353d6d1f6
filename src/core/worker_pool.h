// What the worker lanes (core/lanes.cpp) need from the system's thread pool (internal to core).
#pragma once

#include <atomic>
#include <functional>

namespace kovrix::pool {

// Set by stop_workers: no queued or later job starts.
extern std::atomic<bool> STOPPED;

// Runs fn, catching and logging what it throws.
void run_guarded(std::function<void()>& fn) noexcept;

// Starts fn on a thread of the system's pool. Returns false, dropping fn, when it cannot be run.
bool start(std::function<void()> fn);

}  // namespace kovrix::pool
