// The keyboard's media and volume keys. Main thread.
#pragma once

#include "base/result.h"

namespace kovrix {

// Registers the media-key group (play/pause, previous, next) and then the volume-key group as
// hotkeys, logging each group's refusals. True when every media key was taken.
bool register_key_groups();

// Set-up: watches the volume keys for the life of the process and raises "volume-up",
// "volume-down" or "volume-mute" for every key-down, without taking the key from the system.
Status install_volume_key_watch();

}  // namespace kovrix
