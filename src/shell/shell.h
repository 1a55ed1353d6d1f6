// The application shell: toolkit start-up, the main window with its web view and embedded page, and
// the page bridge. GTK and WebKit stay behind this header. The shell sits below main: page calls
// reach main through the handler main passes in, host events through the core event sink.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/window.h"

namespace kovrix::shell {

// A page call: a command of the command table, or an operation on the page's own window.
enum class CallKind { Command, Window };
struct PageCall {
  CallKind kind;
  std::string name;  // command name, or window operation
  Json args;         // command: the argument object; window operation: the argument list
};
// Answers one call; runs exactly once, on the main thread.
using Reply = std::function<void(Result<Json>)>;
using CallHandler = std::function<void(PageCall call, Reply reply)>;

// Opens the display. Fails with a text when there is none.
Status init_toolkit(int* argc, char*** argv);

// What the page finds on its bridge before its own scripts run, so that it need not ask: the relay's
// address ("" when the relay is not running).
struct PageStart {
  std::string relay_base;
};

// Creates the window labelled `main` (the configured size and minimum, centred, undecorated,
// #0a0a0a) with its web view showing the embedded index.html and the page bridge installed; page
// calls go to on_call (none: every call is answered "not found"). The window is shown and installs
// the event sink for emit_event until it is destroyed.
Result<std::unique_ptr<Window>> create_main_window(CallHandler on_call = {}, const PageStart& start = {});

// Test builds only: when KOVRIX_TEST_PROBE names a socket path, accept scripts there and answer
// their results from window's page. Does nothing otherwise.
void start_test_probe(Window& window);

}  // namespace kovrix::shell
