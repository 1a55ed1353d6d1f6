#include "main/shortcuts.h"

#include "base/log.h"
#include "main/accelerator.h"
#include "main/commands.h"
#include "core/events.h"
#include "main/media_keys.h"
#include "platform/global_shortcut.h"

namespace kovrix {

void register_shortcut(std::string_view accelerator, const std::string& event_name,
                       std::vector<std::string>& refused) {
  std::string text = trim_text(accelerator);
  if (text.empty()) return;
  auto hotkey = parse_accelerator(text);
  if (!hotkey) {
    refused.push_back(text);
    return;
  }
  auto s = platform::register_hotkey(*hotkey, [event_name] { emit_event(event_name); });
  if (!s) refused.push_back(text);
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
  platform::unregister_all_hotkeys();
  std::vector<std::string> failed;
  if (spec.toggle) register_shortcut(*spec.toggle, "toggle-playback", failed);
  if (spec.prev) register_shortcut(*spec.prev, "station-prev", failed);
  if (spec.next) register_shortcut(*spec.next, "station-next", failed);
  if (spec.mini) register_shortcut(*spec.mini, "toggle-mini", failed);
  bool media_ok = spec.media_keys ? register_key_groups() : true;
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
  std::vector<std::string> refused;
  register_shortcut("CmdOrCtrl+Shift+Space", "toggle-playback", refused);
  register_shortcut("MediaPlayPause", "toggle-playback", refused);
  if (!refused.empty()) log_line("shortcuts refused by OS: " + debug_list(refused));
}

}  // namespace kovrix
