/*
 * Turns accelerator text into system hotkeys that raise named events, and collects the texts that
 * could not be registered.
 */
#include "main/hotkeys.h"

#include "core/events.h"
#include "main/accelerator.h"
#include "platform/global_shortcut.h"

namespace kovrix {

void register_shortcut(std::string_view accelerator, const std::string& event_name, std::vector<std::string>& refused) {
  std::string text = trim_text(accelerator);
  if (text.empty()) return;
  auto hotkey = parse_accelerator(text);
  if (!hotkey) {
    refused.push_back(text);
    return;
  }
  // Captures the name by value: the handler runs on later presses, when the caller's string may be
  // gone.
  auto s = platform::register_hotkey(*hotkey, [event_name] { emit_event(event_name); });
  if (!s) refused.push_back(text);
}

void unregister_shortcuts() { platform::unregister_all_hotkeys(); }

}  // namespace kovrix
