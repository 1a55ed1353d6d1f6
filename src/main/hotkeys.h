// A hotkey set: the registration that shortcuts and the media keys build on. Main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// Removes every key grab (at exit; a desktop portal's session ends with the process).
void unregister_shortcuts();

}  // namespace kovrix
