#include "platform/pointer.h"

#include <X11/Xlib.h>

#include "platform/linux/x_connection.h"

namespace kovrix::platform {

bool left_button_down() {
  Display* d = x11::display();
  if (!d) return false;
  Window root_ret = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // Core button 1 is the primary button after the pointer mapping: with swapped buttons it is the
  // one the user drags with. The mask is valid even when the pointer is on another screen.
  XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
  return (mask & Button1Mask) != 0;
}

}  // namespace kovrix::platform
