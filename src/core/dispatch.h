// Thread hand-offs. The GLib main loop is the event loop: only the main thread touches the window
// and the web view; blocking work runs on the worker pool and answers through run_on_main.
#pragma once

#include <functional>

namespace kovrix {

// Queues fn on the main loop. Safe from any thread. Exceptions thrown by fn are caught and dropped.
void run_on_main(std::function<void()> fn);

// Runs fn on the worker pool (a few threads, created on first use). Exceptions are caught.
void run_on_worker(std::function<void()> fn);

// True on the thread that runs the main loop.
bool on_main_thread();

// Called once by main() on the main thread before any of the above.
void init_dispatch();

}  // namespace kovrix
