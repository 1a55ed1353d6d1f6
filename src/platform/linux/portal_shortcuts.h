// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), for Wayland
// sessions, where key grabs of an XWayland client only see keys while an X11 window has the focus. Main
// thread only.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/global_shortcut.h"

namespace kovrix::platform::portal {

// True on a Wayland session whose desktop portal offers global shortcuts. Asked once; the first call
// also registers the program's application id with the portal's host registry.
bool offers_global_shortcuts();

// Binds `set` in a new portal session, closing the previous one (a session binds only once). Answers
// one status per entry; fails as a whole when the portal could not be asked, after which
// offers_global_shortcuts is false.
Result<std::vector<Status>> bind_shortcuts(const std::vector<HotkeyRequest>& set);

// The trigger of a hotkey in the form desktops share for shortcuts (xkbcommon's modifier and key
// symbol names): "CTRL+SHIFT+space".
std::string trigger_text(const Hotkey& hotkey);

}  // namespace kovrix::platform::portal
