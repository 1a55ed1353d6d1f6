#include "main/shortcuts.h"

#include "base/log.h"
#include "main/hotkeys.h"
#include "main/media_keys.h"

namespace kovrix {

Json apply_shortcuts(const ShortcutSpec& spec) {
  unregister_shortcuts();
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

void register_default_shortcuts() {
  std::vector<std::string> refused;
  register_shortcut("CmdOrCtrl+Shift+Space", "toggle-playback", refused);
  register_shortcut("MediaPlayPause", "toggle-playback", refused);
  if (!refused.empty()) log_line("shortcuts refused by OS: " + debug_list(refused));
}

}  // namespace kovrix
