/*
 * Builds a complete hotkey set, from the page's request or from the defaults, and commits it once,
 * since each commit replaces the registrations before it.
 */
#include "main/shortcuts.h"

#include "base/log.h"
#include "main/hotkeys.h"
#include "main/media_keys.h"

namespace kovrix {

Json apply_shortcuts(const ShortcutSpec& spec) {
  ShortcutBatch batch;
  std::vector<std::string> failed;
  if (spec.toggle) batch.add(*spec.toggle, "toggle-playback", failed);
  if (spec.prev) batch.add(*spec.prev, "station-prev", failed);
  if (spec.next) batch.add(*spec.next, "station-next", failed);
  if (spec.mini) batch.add(*spec.mini, "toggle-mini", failed);
  // Must stay alive through the commit, which writes refusals into it.
  KeyGroupRefusals groups;
  if (spec.media_keys) add_key_groups(batch, groups);
  batch.commit();
  // Before the commit these lists would be empty and every key would seem taken. When media keys
  // were not requested, mediaOk is true.
  bool media_ok = spec.media_keys ? report_key_groups(groups) : true;
  Json report = Json::object();
  report["failed"] = failed;
  report["mediaOk"] = media_ok;
  return report;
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
