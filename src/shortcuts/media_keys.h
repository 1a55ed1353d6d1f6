// The keyboard's media and volume keys. Main thread.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace kovrix {

class ShortcutBatch;  // shortcuts/hotkeys.h

struct KeyGroupRefusals {
  std::vector<std::string> media, volume;
};

// Adds the media-key group (play/pause, previous, next) and then the volume-key group to a hotkey
// set; their refusals land in `out` once the set is committed.
void add_key_groups(ShortcutBatch& batch, KeyGroupRefusals& out);

// After the commit: logs each group's refusals. True when every media key was taken.
bool report_key_groups(const KeyGroupRefusals& refusals);

// Set-up: watches the volume keys for the life of the process and raises "volume-up",
// "volume-down" or "volume-mute" for every key-down, without taking the key from the system.
Status install_volume_key_watch();

}  // namespace kovrix
