// Hotkeys as passive key grabs on the root window. The server delivers a grabbed combination to us
// whatever window has the focus; a combination another client grabbed first is refused by the
// server (BadAccess).
#include "platform/global_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib defines Status as a macro; ours is the result type.
#undef Status

#include <vector>

#include "base/log.h"
#include "platform/linux/x_connection.h"

namespace kovrix::platform {
namespace {

// The physical key: its Linux input event code (linux/input-event-codes.h). The X server numbers
// keys as that code plus 8 whatever the layout, so a hotkey stays on the key the page captured
// when the layout is AZERTY, Dvorak or Russian, and across a switch between layouts.
int evdev_code(Key k) {
  switch (k) {
    case Key::KeyA: return 30;
    case Key::KeyB: return 48;
    case Key::KeyC: return 46;
    case Key::KeyD: return 32;
    case Key::KeyE: return 18;
    case Key::KeyF: return 33;
    case Key::KeyG: return 34;
    case Key::KeyH: return 35;
    case Key::KeyI: return 23;
    case Key::KeyJ: return 36;
    case Key::KeyK: return 37;
    case Key::KeyL: return 38;
    case Key::KeyM: return 50;
    case Key::KeyN: return 49;
    case Key::KeyO: return 24;
    case Key::KeyP: return 25;
    case Key::KeyQ: return 16;
    case Key::KeyR: return 19;
    case Key::KeyS: return 31;
    case Key::KeyT: return 20;
    case Key::KeyU: return 22;
    case Key::KeyV: return 47;
    case Key::KeyW: return 17;
    case Key::KeyX: return 45;
    case Key::KeyY: return 21;
    case Key::KeyZ: return 44;
    case Key::Digit0: return 11;
    case Key::Digit1: return 2;
    case Key::Digit2: return 3;
    case Key::Digit3: return 4;
    case Key::Digit4: return 5;
    case Key::Digit5: return 6;
    case Key::Digit6: return 7;
    case Key::Digit7: return 8;
    case Key::Digit8: return 9;
    case Key::Digit9: return 10;
    case Key::F1: return 59;
    case Key::F2: return 60;
    case Key::F3: return 61;
    case Key::F4: return 62;
    case Key::F5: return 63;
    case Key::F6: return 64;
    case Key::F7: return 65;
    case Key::F8: return 66;
    case Key::F9: return 67;
    case Key::F10: return 68;
    case Key::F11: return 87;
    case Key::F12: return 88;
    case Key::F13: return 183;
    case Key::F14: return 184;
    case Key::F15: return 185;
    case Key::F16: return 186;
    case Key::F17: return 187;
    case Key::F18: return 188;
    case Key::F19: return 189;
    case Key::F20: return 190;
    case Key::F21: return 191;
    case Key::F22: return 192;
    case Key::F23: return 193;
    case Key::F24: return 194;
    case Key::Space: return 57;
    case Key::Enter: return 28;
    case Key::Tab: return 15;
    case Key::Backspace: return 14;
    case Key::Escape: return 1;
    case Key::Delete: return 111;
    case Key::Insert: return 110;
    case Key::Home: return 102;
    case Key::End: return 107;
    case Key::PageUp: return 104;
    case Key::PageDown: return 109;
    case Key::ArrowUp: return 103;
    case Key::ArrowDown: return 108;
    case Key::ArrowLeft: return 105;
    case Key::ArrowRight: return 106;
    case Key::Minus: return 12;
    case Key::Equal: return 13;
    case Key::BracketLeft: return 26;
    case Key::BracketRight: return 27;
    case Key::Backslash: return 43;
    case Key::Semicolon: return 39;
    case Key::Quote: return 40;
    case Key::Backquote: return 41;
    case Key::Comma: return 51;
    case Key::Period: return 52;
    case Key::Slash: return 53;
    case Key::IntlBackslash: return 86;
    case Key::CapsLock: return 58;
    case Key::NumLock: return 69;
    case Key::ScrollLock: return 70;
    case Key::PrintScreen: return 99;
    case Key::Pause: return 119;
    case Key::ContextMenu: return 127;
    case Key::Help: return 138;
    case Key::Numpad0: return 82;
    case Key::Numpad1: return 79;
    case Key::Numpad2: return 80;
    case Key::Numpad3: return 81;
    case Key::Numpad4: return 75;
    case Key::Numpad5: return 76;
    case Key::Numpad6: return 77;
    case Key::Numpad7: return 71;
    case Key::Numpad8: return 72;
    case Key::Numpad9: return 73;
    case Key::NumpadAdd: return 78;
    case Key::NumpadSubtract: return 74;
    case Key::NumpadMultiply: return 55;
    case Key::NumpadDivide: return 98;
    case Key::NumpadDecimal: return 83;
    case Key::NumpadEnter: return 96;
    case Key::NumpadEqual: return 117;
    case Key::NumpadComma: return 121;
    case Key::MediaPlayPause: return 164;
    case Key::MediaStop: return 166;
    case Key::MediaTrackNext: return 163;
    case Key::MediaTrackPrevious: return 165;
    case Key::MediaSelect: return 226;
    case Key::AudioVolumeUp: return 115;
    case Key::AudioVolumeDown: return 114;
    case Key::AudioVolumeMute: return 113;
    case Key::BrowserBack: return 158;
    case Key::BrowserForward: return 159;
    case Key::BrowserRefresh: return 173;
    case Key::BrowserStop: return 128;
    case Key::BrowserSearch: return 217;
    case Key::BrowserFavorites: return 156;
    case Key::BrowserHome: return 172;
    case Key::LaunchMail: return 155;
    case Key::LaunchApp1: return 157;
    case Key::LaunchApp2: return 140;
    case Key::Eject: return 161;
    case Key::Sleep: return 142;
    case Key::Power: return 116;
    case Key::WakeUp: return 143;
  }
  return 0;
}

constexpr int kEvdevOffset = 8;

// The key's code on this server, or 0 when the keyboard has no such key (outside the server's
// range, or nothing at all on it in any layout).
KeyCode physical_keycode(Display* d, Key k) {
  int code = evdev_code(k) + kEvdevOffset;
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  if (code < min || code > max) return 0;
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(code), 1, &per_code);
  bool mapped = false;
  for (int i = 0; syms && i < per_code; ++i) mapped = mapped || syms[i] != NoSymbol;
  if (syms) XFree(syms);
  return mapped ? static_cast<KeyCode>(code) : 0;
}

constexpr unsigned kModMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

struct Grab {
  KeyCode keycode;  // the physical key: the same in every layout
  unsigned mods;    // X modifier mask, locks excluded
  std::function<void()> on_press;
  std::vector<unsigned> variants;  // the lock states grabbed with it
  bool held = false;  // auto-repeat arrives as presses without releases in between
};

std::vector<Grab>& grabs() {
  static std::vector<Grab> g;
  return g;
}

unsigned x_mods(unsigned m) {
  unsigned x = 0;
  if (m & kModCtrl) x |= ControlMask;
  if (m & kModShift) x |= ShiftMask;
  if (m & kModAlt) x |= Mod1Mask;
  if (m & kModSuper) x |= Mod4Mask;
  return x;
}

// The modifier bit Num Lock sits on (usually Mod2); 0 when it is on none.
unsigned num_lock_mask(Display* d) {
  unsigned mask = 0;
  KeyCode nl = XKeysymToKeycode(d, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(d);
  if (!map) return 0;
  for (int mod = 0; mod < 8 && nl; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == nl) mask = 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

// A grab matches exact modifier state, so each combination is grabbed once per state of the lock
// keys that should not matter (Caps Lock, Num Lock).
std::vector<unsigned> lock_variants(Display* d) {
  unsigned num = num_lock_mask(d);
  std::vector<unsigned> v = {0, LockMask};
  if (num && num != LockMask) {
    v.push_back(num);
    v.push_back(num | LockMask);
  }
  return v;
}

// A new keyboard map leaves every key where it was (grabs hold physical keys), but may move Num
// Lock to another modifier: the lock variants are grabbed again then.
void regrab_all(Display* d) {
  Window root = DefaultRootWindow(d);
  auto variants = lock_variants(d);
  for (auto& g : grabs()) {
    KeyCode code = g.keycode;
    if (variants == g.variants) continue;
    int err = x11::trapped([&] {
      if (g.keycode)
        for (unsigned v : g.variants) XUngrabKey(d, g.keycode, g.mods | v, root);
      if (code)
        for (unsigned v : variants) XGrabKey(d, code, g.mods | v, root, False, GrabModeAsync, GrabModeAsync);
    });
    if (err != Success) {
      log_line(std::string("hotkey lost after a keyboard change: ") + x11::error_text(err));
      x11::trapped([&] {
        if (code)
          for (unsigned v : variants) XUngrabKey(d, code, g.mods | v, root);
      });
      code = 0;
    }
    g.keycode = code;
    g.variants = variants;
    g.held = false;
  }
}

void on_x_event(XEvent& ev) {
  if (ev.type == MappingNotify) {
    XRefreshKeyboardMapping(&ev.xmapping);
    if (ev.xmapping.request == MappingKeyboard || ev.xmapping.request == MappingModifier)
      regrab_all(ev.xmapping.display);
    return;
  }
  if (ev.type != KeyPress && ev.type != KeyRelease) return;
  unsigned mods = ev.xkey.state & kModMask;
  for (auto& g : grabs()) {
    if (!g.keycode || g.keycode != ev.xkey.keycode || g.mods != mods) continue;
    if (ev.type == KeyRelease) {
      g.held = false;
    } else if (!g.held) {
      g.held = true;
      auto fn = g.on_press;  // a handler may replace the registrations
      fn();
    }
    return;
  }
  // Modifiers released before the key: the release arrives with another state.
  if (ev.type == KeyRelease)
    for (auto& g : grabs())
      if (g.keycode == ev.xkey.keycode) g.held = false;
}

Display* ready_display() {
  static bool hooked = false;
  Display* d = x11::display();
  if (d && !hooked) {
    hooked = true;
    // Without this a held key reports release/press pairs and every repeat would look like a press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    x11::add_event_handler(on_x_event);
  }
  return d;
}

}  // namespace

Status register_hotkey(const Hotkey& hotkey, std::function<void()> on_press) {
  Display* d = ready_display();
  if (!d) return fail("no X display");
  KeyCode code = physical_keycode(d, hotkey.key);
  if (code == 0) return fail("key " + std::string(key_name(hotkey.key)) + " is not on this keyboard");
  unsigned mods = x_mods(hotkey.modifiers);
  for (const auto& g : grabs())
    if (g.keycode == code && g.mods == mods) return fail("hotkey already registered");

  Window root = DefaultRootWindow(d);
  auto variants = lock_variants(d);
  int err = x11::trapped([&] {
    for (unsigned v : variants) XGrabKey(d, code, mods | v, root, False, GrabModeAsync, GrabModeAsync);
  });
  if (err != Success) {
    x11::trapped([&] {
      for (unsigned v : variants) XUngrabKey(d, code, mods | v, root);
    });
    return fail(x11::error_text(err));
  }
  grabs().push_back(Grab{code, mods, std::move(on_press), variants});
  return ok_status();
}

void unregister_all_hotkeys() {
  Display* d = x11::display();
  if (!d) {
    grabs().clear();
    return;
  }
  Window root = DefaultRootWindow(d);
  x11::trapped([&] {
    for (const auto& g : grabs())
      if (g.keycode)
        for (unsigned v : g.variants) XUngrabKey(d, g.keycode, g.mods | v, root);
  });
  grabs().clear();
}

}  // namespace kovrix::platform
