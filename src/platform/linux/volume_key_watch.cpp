// Volume keys through XInput2 raw key events on the root window: the server copies every key-down
// to us without a grab, so the key still reaches whoever acts on it, and raw events arrive even
// while another client holds a grab on the key (XI 2.1 and later).
//
// Raw events carry no auto-repeat (the server makes repeats after them), yet a held volume key
// keeps changing the volume for whoever acts on the repeats. So the repeats are made here from the
// keyboard's own repeat settings: after the repeat delay, once per repeat interval, while the key
// is down and no other key went down after it (only the last key pressed repeats).
#include "platform/volume_key_watch.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <glib.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

#include "platform/linux/x_connection.h"

namespace kovrix::platform {
namespace {

struct Watch {
  Display* d = nullptr;
  int opcode = 0;
  std::function<void(VolumeKey)> on_press;
  int held = 0;  // keycode of the repeating volume key, 0 when none
  VolumeKey held_key = VolumeKey::Up;
  guint timer = 0;
  unsigned interval_ms = 40;
};

Watch& watch() {
  static Watch w;
  return w;
}

bool key_of(Display* d, int keycode, VolumeKey& out) {
  KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(keycode), 0, 0);
  if (sym == XF86XK_AudioRaiseVolume)
    out = VolumeKey::Up;
  else if (sym == XF86XK_AudioLowerVolume)
    out = VolumeKey::Down;
  else if (sym == XF86XK_AudioMute)
    out = VolumeKey::Mute;
  else
    return false;
  return true;
}

void stop_repeat() {
  Watch& w = watch();
  if (w.timer) g_source_remove(w.timer);
  w.timer = 0;
  w.held = 0;
}

// The release does not always come as a raw event: while a grab of ours holds the key (the
// volume hotkeys), the server sends it only to the grab. So each repeat first asks the server
// whether the key is still down.
bool still_down(int keycode) {
  char keys[32] = {0};
  XQueryKeymap(watch().d, keys);
  return keys[keycode / 8] & (1 << (keycode % 8));
}

gboolean repeat_tick(gpointer) {
  Watch& w = watch();
  if (!still_down(w.held)) {
    w.timer = 0;
    w.held = 0;
    return G_SOURCE_REMOVE;
  }
  w.on_press(w.held_key);
  return G_SOURCE_CONTINUE;
}

gboolean repeat_start(gpointer) {
  Watch& w = watch();
  w.timer = 0;
  if (!still_down(w.held)) {
    w.held = 0;
    return G_SOURCE_REMOVE;
  }
  w.on_press(w.held_key);
  w.timer = g_timeout_add(w.interval_ms, repeat_tick, nullptr);
  return G_SOURCE_REMOVE;
}

// Arms the repeat for keycode when the keyboard repeats it; the settings are read at each press so
// a change of the user's repeat preferences applies at once.
void arm_repeat(int keycode, VolumeKey key) {
  Watch& w = watch();
  XkbDescPtr desc = XkbAllocKeyboard();
  if (!desc) return;
  bool repeats = false;
  unsigned delay = 0;
  if (XkbGetControls(w.d, XkbRepeatKeysMask | XkbPerKeyRepeatMask | XkbControlsEnabledMask, desc) ==
          Success &&
      desc->ctrls) {
    const XkbControlsRec* c = desc->ctrls;
    repeats =
        (c->enabled_ctrls & XkbRepeatKeysMask) && (c->per_key_repeat[keycode / 8] & (1u << (keycode % 8)));
    delay = c->repeat_delay;
    w.interval_ms = c->repeat_interval ? c->repeat_interval : 40;
  }
  XkbFreeKeyboard(desc, 0, True);
  if (!repeats) return;
  w.held = keycode;
  w.held_key = key;
  w.timer = g_timeout_add(delay, repeat_start, nullptr);
}

void on_raw(XEvent& ev) {
  Watch& w = watch();
  if (ev.type != GenericEvent || ev.xcookie.extension != w.opcode || !ev.xcookie.data) return;
  if (ev.xcookie.evtype != XI_RawKeyPress && ev.xcookie.evtype != XI_RawKeyRelease) return;
  auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
  if (ev.xcookie.evtype == XI_RawKeyRelease) {
    if (raw->detail == w.held) stop_repeat();
    return;
  }
  stop_repeat();
  VolumeKey key;
  if (!key_of(w.d, raw->detail, key)) return;
  w.on_press(key);
  arm_repeat(raw->detail, key);
}

}  // namespace

Status watch_volume_keys(std::function<void(VolumeKey)> on_press) {
  Watch& w = watch();
  if (w.d) return fail("volume key watch already installed");
  Display* d = x11::display();
  if (!d) return fail("no X display");

  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return fail("X server without XInput");
  int major = 2, minor = 2;
  int status = Success;
  x11::trapped([&] { status = XIQueryVersion(d, &major, &minor); });
  if (status != Success || major < 2 || (major == 2 && minor < 1)) return fail("X server without XInput 2.1");

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask;
  mask.deviceid = XIAllMasterDevices;  // one event per press, not one per device as well
  mask.mask_len = sizeof bits;
  mask.mask = bits;
  int err = x11::trapped([&] { XISelectEvents(d, DefaultRootWindow(d), &mask, 1); });
  if (err != Success) return fail(x11::error_text(err));

  w.d = d;
  w.opcode = opcode;
  w.on_press = std::move(on_press);
  x11::add_event_handler(on_raw);
  return ok_status();
}

}  // namespace kovrix::platform
