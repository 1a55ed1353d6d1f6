// A hotkey set: the registration that shortcuts and the media keys build on. Main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/global_shortcut.h"

namespace kovrix {

// A hotkey set, built up and then registered in one go, replacing every earlier registration (a
// desktop that confirms bindings does so for a whole set).
class ShortcutBatch {
 public:
  // Adds one hotkey raising event_name (no payload) on each press; with raise false the hotkey is
  // held but a press raises nothing (another path reports that key already). Empty text after
  // trimming: nothing happens. Unusable, or refused by the system or the desktop: the trimmed text
  // is appended to refused before commit's done runs; refused must live until then.
  void add(std::string_view accelerator, const std::string& event_name, std::vector<std::string>& refused,
           bool raise = true);

  // Registers the set; done runs once every answer is in: at once with key grabs, once the desktop
  // answered where its portal binds the hotkeys. The batch can be filled again meanwhile.
  void commit(std::function<void()> done = nullptr);

 private:
  struct Entry {
    std::string text;
    std::vector<std::string>* refused;
    bool parsed;  // false: unusable text, never registered
  };
  std::vector<platform::HotkeyRequest> requests_;
  std::vector<Entry> entries_;
};

// Removes every key grab (at exit; a desktop portal's session ends with the process).
void unregister_shortcuts();

}  // namespace kovrix
