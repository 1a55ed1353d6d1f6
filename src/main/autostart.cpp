/*
 * Answers whether the program starts with the desktop session and changes that through the
 * platform layer, keeping the tray's mark in step.
 */
#include "main/autostart.h"

#include "main/commands.h"
#include "main/tray.h"
#include "platform/autostart.h"

namespace kovrix {

bool autostart_is_enabled() {
  auto r = platform::autostart_enabled(kAutostartName);
  return r.ok() && *r;
}

Result<Json> get_autostart_command(const Json&) { return Json(autostart_is_enabled()); }

Result<Json> set_autostart_command(const Json& args) {
  bool enabled = bridge::bool_arg(args, "enabled");
  Status s =
      enabled ? platform::enable_autostart(kAutostartName) : platform::disable_autostart(kAutostartName);
  if (!s) return fail(s.error());
  // The change can succeed and this query still fail; now is then false, and mark and answer both
  // say off.
  bool now = autostart_is_enabled();
  set_autostart_mark(now);
  return Json(now);
}

}  // namespace kovrix
