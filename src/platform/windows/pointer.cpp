#include "platform/pointer.h"

#include <windows.h>

namespace kovrix::platform {

// GetAsyncKeyState reads the physical buttons, whatever the user's swap setting maps them to.
bool left_button_down() { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }

}  // namespace kovrix::platform
