// Starting the program when the user logs in: one per-user entry for the running executable,
// without extra arguments, named after the product. The entry itself is the only truth; nothing is
// cached. Main thread only.
#pragma once

#include <string>

#include "base/result.h"

namespace kovrix::platform {

// The words this platform uses for starting with the session, as a menu item says them
// ("Start at login"); lang is "ru" or "en".
const char* autostart_label(const std::string& lang);

Result<bool> autostart_enabled(const std::string& name);
Status enable_autostart(const std::string& name);
Status disable_autostart(const std::string& name);

}  // namespace kovrix::platform
