#include "main/shortcuts.h"

#include "base/log.h"
#include "main/accelerator.h"
#include "main/commands.h"
#include "main/events.h"
#include "main/media_keys.h"
#include "platform/global_shortcut.h"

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
                        std::vector<std::string>& refused) {
  std::string text = trim_text(accelerator);
  if (text.empty()) return;
  auto hotkey = parse_accelerator(text);
  entries_.push_back({text, &refused, hotkey.ok()});
  if (hotkey)
    requests_.push_back({*hotkey, event_name, describe(event_name), [event_name] { emit_event(event_name); }});
}

void ShortcutBatch::commit() {
  auto results = platform::replace_hotkeys(std::move(requests_));
  // Refusals are listed in the order the hotkeys were added, unusable ones among them.
  size_t next = 0;
  for (const auto& e : entries_) {
    bool ok = e.parsed && next < results.size() && results[next].ok();
    if (e.parsed) ++next;
    if (!ok) e.refused->push_back(e.text);
  }
  requests_.clear();
  entries_.clear();
}

Result<ShortcutSpec> decode_shortcut_spec(const Json& spec) {
  auto error = [](const std::string& why) { return fail(bridge::arg_error("apply_shortcuts", "spec", why)); };
  if (!spec.is_object()) return error("expected an object");
  ShortcutSpec out;
  struct Slot {
    const char* key;
    std::optional<std::string> ShortcutSpec::*field;
  };
  for (const Slot& s : {Slot{"toggle", &ShortcutSpec::toggle}, Slot{"prev", &ShortcutSpec::prev},
                        Slot{"next", &ShortcutSpec::next}, Slot{"mini", &ShortcutSpec::mini}}) {
    auto it = spec.find(s.key);
    if (it == spec.end() || it->is_null()) continue;
    if (!it->is_string()) return error(std::string("key `") + s.key + "`: expected a string or null");
    out.*(s.field) = it->get<std::string>();
  }
  auto mk = spec.find("mediaKeys");
  if (mk == spec.end() || mk->is_null()) return error("missing required key `mediaKeys`");
  if (!mk->is_boolean()) return error("key `mediaKeys`: expected a boolean");
  out.media_keys = mk->get<bool>();
  return out;
}

Json apply_shortcuts(const ShortcutSpec& spec) {
  ShortcutBatch batch;
  std::vector<std::string> failed;
  if (spec.toggle) batch.add(*spec.toggle, "toggle-playback", failed);
  if (spec.prev) batch.add(*spec.prev, "station-prev", failed);
  if (spec.next) batch.add(*spec.next, "station-next", failed);
  if (spec.mini) batch.add(*spec.mini, "toggle-mini", failed);
  KeyGroupRefusals groups;
  if (spec.media_keys) add_key_groups(batch, groups);
  batch.commit();
  bool media_ok = spec.media_keys ? report_key_groups(groups) : true;
  Json report = Json::object();
  report["failed"] = failed;
  report["mediaOk"] = media_ok;
  return report;
}

Result<Json> apply_shortcuts_command(const Json& args) {
  auto spec = decode_shortcut_spec(args.at("spec"));
  if (!spec) return fail(spec.error());
  return apply_shortcuts(*spec);
}

void register_default_shortcuts() {
  ShortcutBatch batch;
  std::vector<std::string> refused;
  batch.add("CmdOrCtrl+Shift+Space", "toggle-playback", refused);
  batch.add("MediaPlayPause", "toggle-playback", refused);
  batch.commit();
  if (!refused.empty()) log_line("shortcuts refused by OS: " + debug_list(refused));
}

}  // namespace kovrix
