#include "shortcuts/hotkeys.h"

#include "core/events.h"
#include "shortcuts/accelerator.h"

namespace kovrix {

namespace {

// What each event's hotkey does, in both of the player's languages: a desktop may show it when it
// lists or confirms the bindings, and the host does not know the page's language.
std::string describe(const std::string& event_name) {
  struct Text {
    const char* event;
    const char* words;
  };
  static constexpr Text kTexts[] = {
      {"toggle-playback", "Пуск / стоп · Play / Stop"},
      {"station-prev", "Предыдущая станция · Previous station"},
      {"station-next", "Следующая станция · Next station"},
      {"toggle-mini", "Мини-режим · Mini mode"},
      {"volume-up", "Громче · Volume up"},
      {"volume-down", "Тише · Volume down"},
      {"volume-mute", "Звук вкл./выкл. · Mute"},
  };
  for (const auto& t : kTexts)
    if (event_name == t.event) return t.words;
  return event_name;
}

}  // namespace

void ShortcutBatch::add(std::string_view accelerator, const std::string& event_name,
                        std::vector<std::string>& refused, bool raise) {
  std::string text = trim_text(accelerator);
  if (text.empty()) return;
  auto hotkey = parse_accelerator(text);
  entries_.push_back({text, &refused, hotkey.ok()});
  if (hotkey)
    requests_.push_back({*hotkey, event_name, describe(event_name), [event_name, raise] {
                           if (raise) emit_event(event_name);
                         }});
}

void ShortcutBatch::commit(std::function<void()> done) {
  auto entries = std::move(entries_);
  auto requests = std::move(requests_);
  requests_.clear();
  entries_.clear();
  platform::replace_hotkeys(std::move(requests), [entries = std::move(entries), done = std::move(done)](
                                                     std::vector<Status> results) {
    // Refusals are listed in the order the hotkeys were added, unusable ones among them.
    size_t next = 0;
    for (const auto& e : entries) {
      bool ok = e.parsed && next < results.size() && results[next].ok();
      if (e.parsed) ++next;
      if (!ok) e.refused->push_back(e.text);
    }
    if (done) done();
  });
}

void unregister_shortcuts() { platform::unregister_all_hotkeys(); }

}  // namespace kovrix
