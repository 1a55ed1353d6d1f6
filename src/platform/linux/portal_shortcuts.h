// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), for Wayland
// sessions, where key grabs of an XWayland client only see keys while an X11 window has the focus. Main
// thread only; nothing here waits: answers arrive on the main loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/global_shortcut.h"

namespace kovrix::platform::portal {

// Whether hotkeys go through the portal: Unknown while the portal is being asked, No on an X11
// session or without a portal that offers global shortcuts, Yes otherwise.
enum class Offer { Unknown, No, Yes };

// The portal's offer now. The first call on a Wayland session starts watching the portal's bus name:
// the answer changes when the portal appears (it first hears our application id through its host
// registry), restarts or goes away.
Offer offer();

// Called on the main loop after each change of offer(); a restarted portal knows none of our
// bindings, so the set in force is bound again from here.
void on_offer_changed(std::function<void()> fn);

// Binds `set` through the portal while offer() is Yes; done gets one status per entry, in order, once
// the desktop has answered (it may ask the user first), or a failure per entry when it declined, did
// not answer in time or went away. Shortcuts bound before and still in the set stay bound without a
// new question; the others are asked for in a new session; those no longer in the set stop raising
// anything, and a session left with none is closed.
void bind_shortcuts(std::vector<HotkeyRequest> set, std::function<void(std::vector<Status>)> done);

// Closes every session: the set moved to key grabs.
void release_all();

// How long the desktop's dialog about new shortcuts may take before they count as refused and the
// question is withdrawn (30 s unless changed).
void set_bind_answer_timeout(int ms);

// The trigger of a hotkey in the form desktops share for shortcuts (xkbcommon's modifier and key
// symbol names): "CTRL+SHIFT+space".
std::string trigger_text(const Hotkey& hotkey);

}  // namespace kovrix::platform::portal
