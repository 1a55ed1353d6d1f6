#include "shortcuts/media_keys.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "core/events.h"
#include "shortcuts/hotkeys.h"
#include "platform/volume_key_watch.h"

namespace kovrix {
namespace {

struct KeyEntry {
  const char* accelerator;
  const char* event;
};

constexpr KeyEntry kMediaKeys[] = {
    {"MediaPlayPause", "toggle-playback"},
    {"MediaTrackPrevious", "station-prev"},
    {"MediaTrackNext", "station-next"},
};

constexpr KeyEntry kVolumeKeys[] = {
    {"AudioVolumeUp", "volume-up"},
    {"AudioVolumeDown", "volume-down"},
    {"AudioVolumeMute", "volume-mute"},
};

// Set once the volume-key watch runs: it sees every press of a volume key, also while a hotkey of
// ours holds the key, so the volume hotkeys then only hold their keys and raise nothing themselves
// (one press, one step).
bool g_volume_watched = false;

}  // namespace

void add_key_groups(ShortcutBatch& batch, KeyGroupRefusals& out) {
  for (const auto& k : kMediaKeys) batch.add(k.accelerator, k.event, out.media);
  for (const auto& k : kVolumeKeys) batch.add(k.accelerator, k.event, out.volume, !g_volume_watched);
}

bool report_key_groups(const KeyGroupRefusals& refusals) {
  if (!refusals.media.empty()) log_line("media keys unavailable: " + debug_list(refusals.media));
  if (!refusals.volume.empty()) log_line("volume keys unavailable: " + debug_list(refusals.volume));
  return refusals.media.empty();
}

Status install_volume_key_watch() {
  Status s = platform::watch_volume_keys([](platform::VolumeKey k) {
    switch (k) {
      case platform::VolumeKey::Up: emit_event("volume-up"); break;
      case platform::VolumeKey::Down: emit_event("volume-down"); break;
      case platform::VolumeKey::Mute: emit_event("volume-mute"); break;
    }
  });
  if (s) g_volume_watched = true;
  return s;
}

}  // namespace kovrix
