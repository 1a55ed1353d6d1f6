/*
 * Connects the media and volume keys to named events by two routes: as hotkeys added to a caller's
 * batch, and through a platform watch on the volume keys. On the batch route the caller adds the
 * groups, commits, and only then reports, because the refusal lists are filled at the commit.
 */
#include "main/media_keys.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "core/events.h"
#include "main/hotkeys.h"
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

}  // namespace

// The batch keeps pointers to the two lists in out, so out must outlive the commit.
void add_key_groups(ShortcutBatch& batch, KeyGroupRefusals& out) {
  for (const auto& k : kMediaKeys) batch.add(k.accelerator, k.event, out.media);
  for (const auto& k : kVolumeKeys) batch.add(k.accelerator, k.event, out.volume);
}

bool report_key_groups(const KeyGroupRefusals& refusals) {
  if (!refusals.media.empty()) log_line("media keys unavailable: " + debug_list(refusals.media));
  if (!refusals.volume.empty()) log_line("volume keys unavailable: " + debug_list(refusals.volume));
  // Refused volume keys are logged but do not count: with only "AudioVolumeUp" refused the result
  // is still true.
  return refusals.media.empty();
}

Status install_volume_key_watch() {
  return platform::watch_volume_keys([](platform::VolumeKey k) {
    switch (k) {
      case platform::VolumeKey::Up: emit_event("volume-up"); break;
      case platform::VolumeKey::Down: emit_event("volume-down"); break;
      case platform::VolumeKey::Mute: emit_event("volume-mute"); break;
    }
  });
}

}  // namespace kovrix
