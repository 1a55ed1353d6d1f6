#include "autostart/autostart.h"

#include <mutex>

#include "core/events.h"
#include "platform/autostart.h"

namespace kovrix {

// The tray menu's checkable autostart item, shared by the tray handler and set_autostart. Attached
// once at set-up; the lock is held only while setting the mark.
struct AutostartMenuItem {
  std::mutex lock;
  std::shared_ptr<platform::TrayMenu> menu;  // null until the tray is built
};
AutostartMenuItem AUTOSTART_MENU_ITEM;

bool autostart_is_enabled() {
  auto r = platform::autostart_enabled(kAutostartName);
  return r.ok() && *r;
}

void attach_autostart_mark(std::shared_ptr<platform::TrayMenu> menu) {
  std::lock_guard guard(AUTOSTART_MENU_ITEM.lock);
  AUTOSTART_MENU_ITEM.menu = std::move(menu);
}

void set_autostart_mark(bool on) {
  std::lock_guard guard(AUTOSTART_MENU_ITEM.lock);
  if (AUTOSTART_MENU_ITEM.menu) (void)AUTOSTART_MENU_ITEM.menu->set_checked(kAutostartMenuId, on);
}

namespace {

// Reads the entry back and shows what was read.
bool read_back() {
  bool now = autostart_is_enabled();
  set_autostart_mark(now);
  return now;
}

}  // namespace

Result<bool> set_autostart(bool enabled) {
  Status s = enabled ? platform::enable_autostart(kAutostartName) : platform::disable_autostart(kAutostartName);
  if (!s) return fail(s.error());
  return read_back();
}

void toggle_autostart() {
  auto enabled = platform::autostart_enabled(kAutostartName);
  // An unreadable state counts as off, so the click turns starting on. The outcome is read back
  // below rather than examined here.
  if (enabled.ok() && *enabled)
    (void)platform::disable_autostart(kAutostartName);
  else
    (void)platform::enable_autostart(kAutostartName);
  emit_event("autostart-changed", Json(read_back()));
}

}  // namespace kovrix
