// Starting with the desktop session: the commands and the shared query. Main thread.
#pragma once

#include "base/json.h"
#include "base/result.h"

namespace kovrix {

// The entry's name: the product name.
inline constexpr const char* kAutostartName = "KOVRIX";

// Whether the autostart entry is enabled; false when that cannot be told. Nothing is logged.
bool autostart_is_enabled();

// get_autostart: answers autostart_is_enabled.
Result<Json> get_autostart_command(const Json& args);

// set_autostart: enables or disables the entry, reads it back, sets the tray's mark to what was
// read and answers it. A failure to change the entry rejects with its text and touches nothing.
Result<Json> set_autostart_command(const Json& args);

}  // namespace kovrix
