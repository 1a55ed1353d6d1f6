// One hotkey raising one event: the registration that shortcuts and the media keys build on. Main
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovrix {

// Registers one hotkey raising event_name (no payload) on each press. Empty text after trimming:
// nothing happens. Unusable or refused: the trimmed text is appended to refused.
void register_shortcut(std::string_view accelerator, const std::string& event_name, std::vector<std::string>& refused);

// Removes every registration.
void unregister_shortcuts();

}  // namespace kovrix
