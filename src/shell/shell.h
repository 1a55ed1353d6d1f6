// The application shell: toolkit start-up, the main window with its web view and embedded page,
// and the page bridge. GTK and WebKit stay behind this header.
#pragma once

#include "base/result.h"
#include "shell/window.h"

namespace kovrix::shell {

// Opens the display. Fails with a text when there is none.
Status init_toolkit(int* argc, char*** argv);

// Creates the window labelled `main` (390 x 700, min 360 x 600, centred, undecorated, #0a0a0a)
// with its web view showing the embedded index.html and the page bridge installed.
// The window is shown. The event sink for emit_event is installed here.
Result<Window*> create_main_window();

// Test builds only: when KOVRIX_TEST_PROBE names a socket path, accept scripts there and answer
// their results. Does nothing otherwise.
void start_test_probe(Window* w);

}  // namespace kovrix::shell
