// Thread hand-offs. The GLib main loop is the event loop: only the main thread touches the window
// and the web view; blocking work runs on the worker pool and answers through run_on_main.
#pragma once

#include <functional>

namespace kovrix {

// Queues fn on the main loop. Safe from any thread. Always queued, even on the main thread, and run
// only by the thread iterating the main context, so nothing queued runs once the loop has stopped.
// Exceptions thrown by fn are caught and dropped.
void run_on_main(std::function<void()> fn);

// Kinds of blocking work. Each kind runs at most a few jobs at once, and all kinds together no more
// than the pool has threads, so a kind whose peer trickles (now-playing, covers) queues behind its
// own jobs and never takes the workers of another: the update check and the page's calls always
// get one.
enum class Lane { Page, NowPlaying, Cover, Update };

// Runs fn on the worker pool in its lane (threads created on first use). Exceptions are caught.
// Returns false, and drops fn, when the lane already has too many jobs waiting. After
// stop_workers, fn is dropped.
bool run_on_worker(Lane lane, std::function<void()> fn);
inline void run_on_worker(std::function<void()> fn) { (void)run_on_worker(Lane::Page, std::move(fn)); }

// At exit, after the main loop stopped: no queued or later task starts; running ones are not waited
// for.
void stop_workers();

// True on the thread that runs the main loop.
bool on_main_thread();

// Called once by main() on the main thread before any of the above.
void init_dispatch();

}  // namespace kovrix
