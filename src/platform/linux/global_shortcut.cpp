// Hotkeys as passive key grabs on the root window. The server delivers a grabbed combination to us
// whatever window has the focus; a combination another client grabbed first is refused by the
// server (BadAccess).
#include "platform/global_shortcut.h"

#include <X11/XF86keysym.h>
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

KeySym keysym_for(Key k) {
  switch (k) {
    case Key::KeyA: return XK_a;
    case Key::KeyB: return XK_b;
    case Key::KeyC: return XK_c;
    case Key::KeyD: return XK_d;
    case Key::KeyE: return XK_e;
    case Key::KeyF: return XK_f;
    case Key::KeyG: return XK_g;
    case Key::KeyH: return XK_h;
    case Key::KeyI: return XK_i;
    case Key::KeyJ: return XK_j;
    case Key::KeyK: return XK_k;
    case Key::KeyL: return XK_l;
    case Key::KeyM: return XK_m;
    case Key::KeyN: return XK_n;
    case Key::KeyO: return XK_o;
    case Key::KeyP: return XK_p;
    case Key::KeyQ: return XK_q;
    case Key::KeyR: return XK_r;
    case Key::KeyS: return XK_s;
    case Key::KeyT: return XK_t;
    case Key::KeyU: return XK_u;
    case Key::KeyV: return XK_v;
    case Key::KeyW: return XK_w;
    case Key::KeyX: return XK_x;
    case Key::KeyY: return XK_y;
    case Key::KeyZ: return XK_z;
    case Key::Digit0: return XK_0;
    case Key::Digit1: return XK_1;
    case Key::Digit2: return XK_2;
    case Key::Digit3: return XK_3;
    case Key::Digit4: return XK_4;
    case Key::Digit5: return XK_5;
    case Key::Digit6: return XK_6;
    case Key::Digit7: return XK_7;
    case Key::Digit8: return XK_8;
    case Key::Digit9: return XK_9;
    case Key::F1: return XK_F1;
    case Key::F2: return XK_F2;
    case Key::F3: return XK_F3;
    case Key::F4: return XK_F4;
    case Key::F5: return XK_F5;
    case Key::F6: return XK_F6;
    case Key::F7: return XK_F7;
    case Key::F8: return XK_F8;
    case Key::F9: return XK_F9;
    case Key::F10: return XK_F10;
    case Key::F11: return XK_F11;
    case Key::F12: return XK_F12;
    case Key::F13: return XK_F13;
    case Key::F14: return XK_F14;
    case Key::F15: return XK_F15;
    case Key::F16: return XK_F16;
    case Key::F17: return XK_F17;
    case Key::F18: return XK_F18;
    case Key::F19: return XK_F19;
    case Key::F20: return XK_F20;
    case Key::F21: return XK_F21;
    case Key::F22: return XK_F22;
    case Key::F23: return XK_F23;
    case Key::F24: return XK_F24;
    case Key::Space: return XK_space;
    case Key::Enter: return XK_Return;
    case Key::Tab: return XK_Tab;
    case Key::Backspace: return XK_BackSpace;
    case Key::Escape: return XK_Escape;
    case Key::Delete: return XK_Delete;
    case Key::Insert: return XK_Insert;
    case Key::Home: return XK_Home;
    case Key::End: return XK_End;
    case Key::PageUp: return XK_Prior;
    case Key::PageDown: return XK_Next;
    case Key::ArrowUp: return XK_Up;
    case Key::ArrowDown: return XK_Down;
    case Key::ArrowLeft: return XK_Left;
    case Key::ArrowRight: return XK_Right;
    case Key::Minus: return XK_minus;
    case Key::Equal: return XK_equal;
    case Key::BracketLeft: return XK_bracketleft;
    case Key::BracketRight: return XK_bracketright;
    case Key::Backslash: return XK_backslash;
    case Key::Semicolon: return XK_semicolon;
    case Key::Quote: return XK_apostrophe;
    case Key::Backquote: return XK_grave;
    case Key::Comma: return XK_comma;
    case Key::Period: return XK_period;
    case Key::Slash: return XK_slash;
    case Key::IntlBackslash: return XK_less;
    case Key::CapsLock: return XK_Caps_Lock;
    case Key::NumLock: return XK_Num_Lock;
    case Key::ScrollLock: return XK_Scroll_Lock;
    case Key::PrintScreen: return XK_Print;
    case Key::Pause: return XK_Pause;
    case Key::ContextMenu: return XK_Menu;
    case Key::Help: return XK_Help;
    case Key::Numpad0: return XK_KP_0;
    case Key::Numpad1: return XK_KP_1;
    case Key::Numpad2: return XK_KP_2;
    case Key::Numpad3: return XK_KP_3;
    case Key::Numpad4: return XK_KP_4;
    case Key::Numpad5: return XK_KP_5;
    case Key::Numpad6: return XK_KP_6;
    case Key::Numpad7: return XK_KP_7;
    case Key::Numpad8: return XK_KP_8;
    case Key::Numpad9: return XK_KP_9;
    case Key::NumpadAdd: return XK_KP_Add;
    case Key::NumpadSubtract: return XK_KP_Subtract;
    case Key::NumpadMultiply: return XK_KP_Multiply;
    case Key::NumpadDivide: return XK_KP_Divide;
    case Key::NumpadDecimal: return XK_KP_Decimal;
    case Key::NumpadEnter: return XK_KP_Enter;
    case Key::NumpadEqual: return XK_KP_Equal;
    case Key::NumpadComma: return XK_KP_Separator;
    case Key::MediaPlayPause: return XF86XK_AudioPlay;
    case Key::MediaStop: return XF86XK_AudioStop;
    case Key::MediaTrackNext: return XF86XK_AudioNext;
    case Key::MediaTrackPrevious: return XF86XK_AudioPrev;
    case Key::MediaSelect: return XF86XK_AudioMedia;
    case Key::AudioVolumeUp: return XF86XK_AudioRaiseVolume;
    case Key::AudioVolumeDown: return XF86XK_AudioLowerVolume;
    case Key::AudioVolumeMute: return XF86XK_AudioMute;
    case Key::BrowserBack: return XF86XK_Back;
    case Key::BrowserForward: return XF86XK_Forward;
    case Key::BrowserRefresh: return XF86XK_Reload;
    case Key::BrowserStop: return XF86XK_Stop;
    case Key::BrowserSearch: return XF86XK_Search;
    case Key::BrowserFavorites: return XF86XK_Favorites;
    case Key::BrowserHome: return XF86XK_HomePage;
    case Key::LaunchMail: return XF86XK_Mail;
    case Key::LaunchApp1: return XF86XK_MyComputer;
    case Key::LaunchApp2: return XF86XK_Calculator;
    case Key::Eject: return XF86XK_Eject;
    case Key::Sleep: return XF86XK_Sleep;
    case Key::Power: return XF86XK_PowerOff;
    case Key::WakeUp: return XF86XK_WakeUp;
  }
  return NoSymbol;
}

constexpr unsigned kModMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

struct Grab {
  KeySym sym;
  KeyCode keycode;  // 0 while the current keyboard map has no key for sym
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

// A new keyboard map (another layout, a remapped key, Num Lock moved) leaves the grabs on the old
// key codes: each combination is grabbed again where its key now is.
void regrab_all(Display* d) {
  Window root = DefaultRootWindow(d);
  auto variants = lock_variants(d);
  for (auto& g : grabs()) {
    KeyCode code = XKeysymToKeycode(d, g.sym);
    if (code == g.keycode && variants == g.variants) continue;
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
  KeySym sym = keysym_for(hotkey.key);
  KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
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
  grabs().push_back(Grab{sym, code, mods, std::move(on_press), variants});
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
