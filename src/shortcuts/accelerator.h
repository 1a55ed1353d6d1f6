// Accelerator text, as the page's hotkey capture writes it: "CmdOrCtrl+Shift+Space", "MediaTrackNext".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/global_shortcut.h"

namespace kovrix {

// White space at both ends removed (ASCII white space).
std::string trim_text(std::string_view text);

// Tokens separated by "+", white space around each ignored, letter case ignored; zero or more
// modifiers, then exactly one key, last. Fails for anything else, including an empty token.
Result<platform::Hotkey> parse_accelerator(std::string_view text);

}  // namespace kovrix
