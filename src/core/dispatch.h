// Thread hand-offs. The GLib main loop is the event loop: only the main thread touches the window
// and the web view; blocking work runs on the worker pool and answers through run_on_main.
#pragma once

#include <functional>

namespace kovrix {

// Queues fn on the main loop. Safe from any thread. Always queued, even on the main thread, and run
// only by the thread iterating the main context, so nothing queued runs once the loop has stopped.
// Exceptions thrown by fn are caught and dropped.
void run_on_main(std::function<void()> fn);

// Runs fn on the worker pool (a few threads, created on first use). Exceptions are caught. After
// stop_workers, fn is dropped.
void run_on_worker(std::function<void()> fn);

// At exit, after the main loop stopped: no queued or later task starts; running ones are not waited
// for.
void stop_workers();

// True on the thread that runs the main loop.
bool on_main_thread();

// Called once by main() on the main thread before any of the above.
void init_dispatch();

}  // namespace kovrix
