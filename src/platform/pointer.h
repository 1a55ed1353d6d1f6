// The pointer's physical button state, for the whole desktop. Main thread only.
#pragma once

namespace kovrix::platform {

// True while the primary (physical left) mouse button is down, wherever the pointer is. False when
// the state cannot be read.
bool left_button_down();

}  // namespace kovrix::platform
