// Global hotkeys: registration, the page's apply_shortcuts and the set-up defaults. Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/global_shortcut.h"

namespace kovrix {

// A hotkey set, built up and then registered in one go, replacing every earlier registration (a
// desktop that confirms bindings does so for a whole set).
class ShortcutBatch {
 public:
  // Adds one hotkey raising event_name (no payload) on each press. Empty text after trimming:
  // nothing happens. Unusable, or refused by the system: at commit the trimmed text is appended to
  // refused, which must outlive the commit.
  void add(std::string_view accelerator, const std::string& event_name, std::vector<std::string>& refused);

  // Registers the set.
  void commit();

 private:
  struct Entry {
    std::string text;
    std::vector<std::string>* refused;
    bool parsed;  // false: unusable text, never registered
  };
  std::vector<platform::HotkeyRequest> requests_;
  std::vector<Entry> entries_;
};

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
