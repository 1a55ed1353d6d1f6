// The overlay on Linux: an MPRIS 2 player on the session bus, "org.mpris.MediaPlayer2.kovrix".
#pragma once

#include <functional>

#include "os_now_playing/overlay.h"

namespace kovrix::osnp {

// Main thread. Connects to the session bus, exports the player and owns the name. On failure logs
// "os now-playing init failed: " or "os now-playing attach failed: " with the reason and returns
// null. The player lives as long as the process; its calls are dispatched on the main loop.
Overlay* start_mpris_player(std::function<void()> raise_window);

}  // namespace kovrix::osnp
