// Starting with the desktop session: the one unit that changes the entry and keeps the tray menu's
// autostart mark in step with it. The tray builds on this unit, never the reverse. Main thread.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/tray.h"

namespace kovrix {

// The entry's name: the product name.
inline constexpr const char* kAutostartName = "KOVRIX";
// The tray menu's checkable item that shows and toggles the entry.
inline constexpr const char* kAutostartMenuId = "autostart";

// Whether the autostart entry is enabled; false when that cannot be told. Nothing is logged.
bool autostart_is_enabled();

// The menu whose kAutostartMenuId item carries the mark (the tray's, once it is built); null
// detaches it.
void attach_autostart_mark(std::shared_ptr<platform::TrayMenu> menu);

// Sets the autostart item's mark under its lock; nothing before a menu is attached.
void set_autostart_mark(bool on);

// set_autostart: enables or disables the entry, reads it back, sets the mark to what was read and
// answers it. A failure to change the entry is that failure's text, and nothing is touched.
Result<bool> set_autostart(bool enabled);

// The tray item: flips the entry (an unreadable state counts as off), reads it back, sets the mark
// and raises "autostart-changed" with what was read.
void toggle_autostart();

}  // namespace kovrix
