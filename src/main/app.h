// Process-wide application handle: the main window and quitting. Main thread unless noted.
#pragma once

#include "shell/window.h"

namespace kovrix {

// The window labelled `main`, or null before it exists.
shell::Window* main_window();
void set_main_window(shell::Window* w);

// Unminimize, show and focus the main window; nothing when there is none.
void show_main_window();
// Hide the main window; nothing when there is none.
void hide_main_window();

// Ends the event loop; the process exits with code 0. Safe from any thread.
void request_quit();

}  // namespace kovrix
