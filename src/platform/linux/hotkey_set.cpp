// Where a hotkey set goes: the desktop portal on a Wayland session that offers it, key grabs everywhere
// else and for whatever the portal could not be asked about.
#include <algorithm>
#include <vector>

#include "base/log.h"
#include "platform/global_shortcut.h"
#include "platform/linux/portal_shortcuts.h"

namespace kovrix::platform {
namespace {

// Bare media and volume keys: the desktop hands these to players itself (media keys through MPRIS), so
// asking the portal for them would only take them from the desktop's own handling.
bool desktop_routed(const Hotkey& h) {
  if (h.modifiers != 0) return false;
  switch (h.key) {
    case Key::MediaPlayPause:
    case Key::MediaStop:
    case Key::MediaTrackNext:
    case Key::MediaTrackPrevious:
    case Key::AudioVolumeUp:
    case Key::AudioVolumeDown:
    case Key::AudioVolumeMute: return true;
    default: return false;
  }
}

}  // namespace

std::vector<Status> replace_hotkeys(std::vector<HotkeyRequest> set) {
  unregister_all_hotkeys();
  std::vector<Status> out(set.size(), ok_status());
  std::vector<size_t> grabbed;
  std::vector<size_t> bound;
  bool portal = portal::offers_global_shortcuts();
  for (size_t i = 0; i < set.size(); ++i)
    (portal && !desktop_routed(set[i].hotkey) ? bound : grabbed).push_back(i);

  if (portal) {
    std::vector<HotkeyRequest> subset;
    for (size_t i : bound) subset.push_back(set[i]);
    auto answers = portal::bind_shortcuts(subset);
    if (answers) {
      for (size_t k = 0; k < bound.size(); ++k) out[bound[k]] = std::move((*answers)[k]);
    } else {
      // The portal went away: grab the keys as without it.
      log_line("global shortcuts portal failed: " + answers.error());
      grabbed.insert(grabbed.end(), bound.begin(), bound.end());
      std::sort(grabbed.begin(), grabbed.end());
    }
  }
  for (size_t i : grabbed) out[i] = register_hotkey(set[i].hotkey, std::move(set[i].on_press));
  return out;
}

}  // namespace kovrix::platform
