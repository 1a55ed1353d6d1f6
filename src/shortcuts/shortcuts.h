// The page's hotkey set (apply_shortcuts) and the set-up defaults, on top of shortcuts/hotkeys.h.
// Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "shortcuts/hotkeys.h"

namespace kovrix {

struct ShortcutSpec {
  std::optional<std::string> toggle, prev, next, mini;  // absent or null: not given
  bool media_keys = false;
};

// Replaces every registration with those of the request and answers the ShortcutReport
// {"failed": [...], "mediaOk": bool} through reply, on the main thread: at once with key grabs, once
// the desktop has answered where its portal binds the hotkeys.
void apply_shortcuts(const ShortcutSpec& spec, std::function<void(Json)> reply);

// Set-up: "CmdOrCtrl+Shift+Space" and "MediaPlayPause", both raising "toggle-playback"; refusals
// are logged as one line once known. Never waits for the desktop.
void register_default_shortcuts();

}  // namespace kovrix
