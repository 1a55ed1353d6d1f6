// Watches the keyboard's volume keys for the whole desktop without taking them: the system still
// acts on every press. Main thread only.
#pragma once

#include <functional>

#include "base/result.h"

namespace kovrix::platform {

enum class VolumeKey { Up, Down, Mute };

// Installs the watch once for the life of the process. on_press runs on the main thread for every
// key-down of a volume key, auto-repeated ones included; releases are never reported.
Status watch_volume_keys(std::function<void(VolumeKey)> on_press);

}  // namespace kovrix::platform
