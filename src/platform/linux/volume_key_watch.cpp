// Volume keys through XInput2 raw key events on the root window: the server copies every key-down
// to us (auto-repeat included) without a grab, so the key still reaches whoever acts on it. Raw
// events arrive even while another client holds a grab on the key (XI 2.1 and later).
#include "platform/volume_key_watch.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

#include "platform/linux/x_connection.h"

namespace kovrix::platform {

Status watch_volume_keys(std::function<void(VolumeKey)> on_press) {
  static bool installed = false;
  if (installed) return fail("volume key watch already installed");
  Display* d = x11::display();
  if (!d) return fail("no X display");

  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error))
    return fail("X server without XInput");
  int major = 2, minor = 2;
  int status = Success;
  x11::trapped([&] { status = XIQueryVersion(d, &major, &minor); });
  if (status != Success || major < 2 || (major == 2 && minor < 1))
    return fail("X server without XInput 2.1");

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask;
  mask.deviceid = XIAllMasterDevices;  // one event per press, not one per device as well
  mask.mask_len = sizeof bits;
  mask.mask = bits;
  int err = x11::trapped([&] { XISelectEvents(d, DefaultRootWindow(d), &mask, 1); });
  if (err != Success) return fail(x11::error_text(err));

  installed = true;
  x11::add_event_handler([d, opcode, on_press = std::move(on_press)](XEvent& ev) {
    if (ev.type != GenericEvent || ev.xcookie.extension != opcode || ev.xcookie.evtype != XI_RawKeyPress ||
        !ev.xcookie.data)
      return;
    auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
    KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(raw->detail), 0, 0);
    if (sym == XF86XK_AudioRaiseVolume)
      on_press(VolumeKey::Up);
    else if (sym == XF86XK_AudioLowerVolume)
      on_press(VolumeKey::Down);
    else if (sym == XF86XK_AudioMute)
      on_press(VolumeKey::Mute);
  });
  return ok_status();
}

}  // namespace kovrix::platform
