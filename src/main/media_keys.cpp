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

bool register_key_groups() {
  std::vector<std::string> media;
  for (const auto& k : kMediaKeys) register_shortcut(k.accelerator, k.event, media);
  if (!media.empty()) log_line("media keys unavailable: " + debug_list(media));
  std::vector<std::string> volume;
  for (const auto& k : kVolumeKeys) register_shortcut(k.accelerator, k.event, volume);
  if (!volume.empty()) log_line("volume keys unavailable: " + debug_list(volume));
  return media.empty();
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
