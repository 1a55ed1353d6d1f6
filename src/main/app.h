// Process-wide application state: the main window, the event loop, and how the process ends. Main
// thread unless noted.
#pragma once

#include <optional>
#include <string>

#include "shell/window.h"

namespace kovrix {

// The window labelled `main`, or null before it exists. Owned by main().
shell::Window* main_window();
void set_main_window(shell::Window* w);

// Unminimize, show and focus the main window; nothing when there is none.
void show_main_window();
// Hide the main window; nothing when there is none.
void hide_main_window();

// Ends the event loop; main then stops every feature and the process exits with code 0. Safe from
// any thread: the request travels through the loop.
void request_quit();

// Like request_quit, but after the clean-up main starts the program at path in place of this
// process. Safe from any thread.
void request_restart(const std::string& path);

// Runs the event loop until a quit or restart request. Returns the restart path, if one was asked.
std::optional<std::string> run_main_loop();

// The one way out, on the main thread once the loop has ended: the features stop in reverse order
// and the workers take no more work, so nothing queued for the main thread runs any more and no
// reply or event reaches the web view. Then output is flushed and the process ends with code 0, or
// is replaced by the program at restart (code 1 when that cannot be started).
[[noreturn]] void finish(const std::optional<std::string>& restart);

}  // namespace kovrix
