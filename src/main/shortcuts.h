// Global hotkeys: registration, the page's apply_shortcuts and the set-up defaults. Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kovrix {

// Registers one hotkey raising event_name (no payload) on each press. Empty text after trimming:
// nothing happens. Unusable or refused: the trimmed text is appended to refused.
void register_shortcut(std::string_view accelerator, const std::string& event_name,
                       std::vector<std::string>& refused);

struct ShortcutSpec {
  std::optional<std::string> toggle, prev, next, mini;  // absent or null: not given
  bool media_keys = false;
};

// The `spec` argument of apply_shortcuts; the error text is the bridge's argument-error text.
Result<ShortcutSpec> decode_shortcut_spec(const Json& spec);

// Replaces every registration with those of the request and answers the ShortcutReport
// {"failed": [...], "mediaOk": bool}.
Json apply_shortcuts(const ShortcutSpec& spec);

// The command handler: decodes args.spec, then apply_shortcuts.
Result<Json> apply_shortcuts_command(const Json& args);

// Set-up: "CmdOrCtrl+Shift+Space" and "MediaPlayPause", both raising "toggle-playback"; refusals
// are logged as one line.
void register_default_shortcuts();

}  // namespace kovrix
