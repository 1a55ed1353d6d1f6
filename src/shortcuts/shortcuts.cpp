/*
 * Builds a hotkey set, from the page's choices or from built-in defaults, and commits it as a
 * whole. The batch keeps only pointers to the refusal lists, so those are shared with the commit
 * callback, which reads them once the results are in.
 */
#include "shortcuts/shortcuts.h"

#include <memory>

#include "base/log.h"
#include "shortcuts/hotkeys.h"
#include "shortcuts/media_keys.h"

namespace kovrix {

void apply_shortcuts(const ShortcutSpec& spec, std::function<void(Json)> reply) {
  // The refusal lists live until the answer is in.
  struct Pending {
    std::vector<std::string> failed;
    KeyGroupRefusals groups;
  };
  auto pending = std::make_shared<Pending>();
  ShortcutBatch batch;
  if (spec.toggle) batch.add(*spec.toggle, "toggle-playback", pending->failed);
  if (spec.prev) batch.add(*spec.prev, "station-prev", pending->failed);
  if (spec.next) batch.add(*spec.next, "station-next", pending->failed);
  if (spec.mini) batch.add(*spec.mini, "toggle-mini", pending->failed);
  if (spec.media_keys) add_key_groups(batch, pending->groups);
  // Capturing pending keeps the lists alive after this function returns; the local batch may go,
  // as commit moves its contents out.
  batch.commit([pending, media_keys = spec.media_keys, reply = std::move(reply)] {
    // Refused volume keys are logged but leave mediaOk true.
    bool media_ok = media_keys ? report_key_groups(pending->groups) : true;
    Json report = Json::object();
    report["failed"] = pending->failed;
    report["mediaOk"] = media_ok;
    reply(std::move(report));
  });
}

void register_default_shortcuts() {
  auto refused = std::make_shared<std::vector<std::string>>();
  ShortcutBatch batch;
  batch.add("CmdOrCtrl+Shift+Space", "toggle-playback", *refused);
  batch.add("MediaPlayPause", "toggle-playback", *refused);
  batch.commit([refused] {
    if (!refused->empty()) log_line("shortcuts refused by OS: " + debug_list(*refused));
  });
}

}  // namespace kovrix
