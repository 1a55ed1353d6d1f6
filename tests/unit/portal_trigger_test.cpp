// The triggers the portal is asked for: the page's accelerators in the form desktops share for
// shortcuts (modifier names, then the key's keyboard-symbol name).
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <string>

#include "shortcuts/accelerator.h"
#include "platform/linux/portal_shortcuts.h"

using namespace kovrix;

namespace {

// Each accelerator is parsed and the resulting hotkey turned into trigger text, so a failure can
// come from either step. Modifiers come out in one fixed order whatever order they were typed in:
// Ctrl+Super+Alt+Shift+KeyP gives CTRL+ALT+SHIFT+LOGO+p.
TEST(PortalTrigger, AcceleratorsBecomeSymbolNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+Shift+Space", "CTRL+SHIFT+space"},
      {"Ctrl+Super+Alt+Shift+KeyP", "CTRL+ALT+SHIFT+LOGO+p"},
      {"Alt+Digit7", "ALT+7"},
      {"F9", "F9"},
      {"F24", "F24"},
      {"Ctrl+Numpad1", "CTRL+KP_1"},
      {"Ctrl+NumpadAdd", "CTRL+KP_Add"},
      {"Ctrl+ArrowLeft", "CTRL+Left"},
      {"Ctrl+PageDown", "CTRL+Page_Down"},
      {"Ctrl+Quote", "CTRL+apostrophe"},
      {"Ctrl+Backquote", "CTRL+grave"},
      {"Ctrl+Enter", "CTRL+Return"},
      {"MediaPlayPause", "XF86AudioPlay"},
      {"MediaTrackNext", "XF86AudioNext"},
      {"Shift+AudioVolumeMute", "SHIFT+XF86AudioMute"},
      {"LaunchApp2", "XF86Calculator"},
  };
  for (const auto& [accelerator, trigger] : cases) {
    auto hotkey = parse_accelerator(accelerator);
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(hotkey.ok()) << accelerator;
    EXPECT_EQ(platform::portal::trigger_text(*hotkey), trigger) << accelerator;
  }
}

// Goes through the whole name table, so a key added there without a symbol name fails here even if
// the cases above leave it out.
TEST(PortalTrigger, EveryKeyHasASymbolName) {
  for (size_t i = 0; i < std::size(platform::kKeyNames); ++i) {
    // The cast relies on kKeyNames being in the order of the Key values. Ctrl gives every trigger
    // the same five-character prefix, which substr(5) below cuts off.
    platform::Hotkey hotkey{platform::kModCtrl, static_cast<platform::Key>(i)};
    std::string trigger = platform::portal::trigger_text(hotkey);
    EXPECT_GT(trigger.size(), std::string("CTRL+").size()) << platform::kKeyNames[i];
    // Symbol names are letters, digits and underscores.
    for (char c : trigger.substr(5))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << trigger;
  }
}

}  // namespace
