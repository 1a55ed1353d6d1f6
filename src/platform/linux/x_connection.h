// The backends' own connection to the X server, separate from the toolkit's, so key grabs, the raw
// key watch and pointer queries work whether or not a window exists. Main thread only.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace kovrix::platform::x11 {

// Opens the connection on first use and attaches it to the GLib main context. Null without an X
// server; a later call tries again.
Display* display();

// Runs fn and waits for the server to process its requests. Errors those requests raise are caught
// instead of ending the process; returns the first one's code, or 0 (Success).
int trapped(const std::function<void()>& fn);

// Words for an X error code, as the server names it ("BadAccess (attempt to access private resource
// denied)").
std::string error_text(int code);

// Called for every event read from the connection. For XI2 events the cookie data is already
// fetched. Handlers live until the process ends.
void add_event_handler(std::function<void(XEvent&)> handler);

}  // namespace kovrix::platform::x11
