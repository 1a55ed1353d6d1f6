// Hotkeys with RegisterHotKey on a message-only window of the main thread. The system refuses a
// combination another program (or this one) registered first: ERROR_HOTKEY_ALREADY_REGISTERED,
// 1409. MOD_NOREPEAT keeps a held key's auto-repeat from arriving as new presses; a release sends
// nothing.
#include "platform/global_shortcut.h"

#include <windows.h>

#include "base/windows/wide.h"

namespace kovrix::platform {
namespace {

constexpr const wchar_t* kHotkeyClass = L"KOVRIX.hotkeys";
constexpr UINT kNoRepeat = 0x4000;  // MOD_NOREPEAT

// Keys that carry characters are named by their place on the keyboard (the PC scan code); the
// layout in use says which virtual key sits there, so a hotkey stays on the key the page captured
// with AZERTY, Dvorak or Russian. The second value is the key's virtual key on a US layout, used
// when the layout has nothing at that place.
struct Placed {
  UINT scan;
  UINT us_vk;
};

bool placed_key(Key k, Placed& out) {
  switch (k) {
    case Key::KeyA: out = {0x1E, 'A'}; return true;
    case Key::KeyB: out = {0x30, 'B'}; return true;
    case Key::KeyC: out = {0x2E, 'C'}; return true;
    case Key::KeyD: out = {0x20, 'D'}; return true;
    case Key::KeyE: out = {0x12, 'E'}; return true;
    case Key::KeyF: out = {0x21, 'F'}; return true;
    case Key::KeyG: out = {0x22, 'G'}; return true;
    case Key::KeyH: out = {0x23, 'H'}; return true;
    case Key::KeyI: out = {0x17, 'I'}; return true;
    case Key::KeyJ: out = {0x24, 'J'}; return true;
    case Key::KeyK: out = {0x25, 'K'}; return true;
    case Key::KeyL: out = {0x26, 'L'}; return true;
    case Key::KeyM: out = {0x32, 'M'}; return true;
    case Key::KeyN: out = {0x31, 'N'}; return true;
    case Key::KeyO: out = {0x18, 'O'}; return true;
    case Key::KeyP: out = {0x19, 'P'}; return true;
    case Key::KeyQ: out = {0x10, 'Q'}; return true;
    case Key::KeyR: out = {0x13, 'R'}; return true;
    case Key::KeyS: out = {0x1F, 'S'}; return true;
    case Key::KeyT: out = {0x14, 'T'}; return true;
    case Key::KeyU: out = {0x16, 'U'}; return true;
    case Key::KeyV: out = {0x2F, 'V'}; return true;
    case Key::KeyW: out = {0x11, 'W'}; return true;
    case Key::KeyX: out = {0x2D, 'X'}; return true;
    case Key::KeyY: out = {0x15, 'Y'}; return true;
    case Key::KeyZ: out = {0x2C, 'Z'}; return true;
    case Key::Digit1: out = {0x02, '1'}; return true;
    case Key::Digit2: out = {0x03, '2'}; return true;
    case Key::Digit3: out = {0x04, '3'}; return true;
    case Key::Digit4: out = {0x05, '4'}; return true;
    case Key::Digit5: out = {0x06, '5'}; return true;
    case Key::Digit6: out = {0x07, '6'}; return true;
    case Key::Digit7: out = {0x08, '7'}; return true;
    case Key::Digit8: out = {0x09, '8'}; return true;
    case Key::Digit9: out = {0x0A, '9'}; return true;
    case Key::Digit0: out = {0x0B, '0'}; return true;
    case Key::Minus: out = {0x0C, VK_OEM_MINUS}; return true;
    case Key::Equal: out = {0x0D, VK_OEM_PLUS}; return true;
    case Key::BracketLeft: out = {0x1A, VK_OEM_4}; return true;
    case Key::BracketRight: out = {0x1B, VK_OEM_6}; return true;
    case Key::Backslash: out = {0x2B, VK_OEM_5}; return true;
    case Key::Semicolon: out = {0x27, VK_OEM_1}; return true;
    case Key::Quote: out = {0x28, VK_OEM_7}; return true;
    case Key::Backquote: out = {0x29, VK_OEM_3}; return true;
    case Key::Comma: out = {0x33, VK_OEM_COMMA}; return true;
    case Key::Period: out = {0x34, VK_OEM_PERIOD}; return true;
    case Key::Slash: out = {0x35, VK_OEM_2}; return true;
    case Key::IntlBackslash: out = {0x56, VK_OEM_102}; return true;
    default: return false;
  }
}

// Keys whose virtual key does not depend on the layout; 0 for keys Windows has no virtual key for.
UINT fixed_vk(Key k) {
  if (k >= Key::F1 && k <= Key::F24) return VK_F1 + (static_cast<UINT>(k) - static_cast<UINT>(Key::F1));
  if (k >= Key::Numpad0 && k <= Key::Numpad9)
    return VK_NUMPAD0 + (static_cast<UINT>(k) - static_cast<UINT>(Key::Numpad0));
  switch (k) {
    case Key::Space: return VK_SPACE;
    case Key::Enter: return VK_RETURN;
    case Key::Tab: return VK_TAB;
    case Key::Backspace: return VK_BACK;
    case Key::Escape: return VK_ESCAPE;
    case Key::Delete: return VK_DELETE;
    case Key::Insert: return VK_INSERT;
    case Key::Home: return VK_HOME;
    case Key::End: return VK_END;
    case Key::PageUp: return VK_PRIOR;
    case Key::PageDown: return VK_NEXT;
    case Key::ArrowUp: return VK_UP;
    case Key::ArrowDown: return VK_DOWN;
    case Key::ArrowLeft: return VK_LEFT;
    case Key::ArrowRight: return VK_RIGHT;
    case Key::CapsLock: return VK_CAPITAL;
    case Key::NumLock: return VK_NUMLOCK;
    case Key::ScrollLock: return VK_SCROLL;
    case Key::PrintScreen: return VK_SNAPSHOT;
    case Key::Pause: return VK_PAUSE;
    case Key::ContextMenu: return VK_APPS;
    case Key::Help: return VK_HELP;
    case Key::NumpadAdd: return VK_ADD;
    case Key::NumpadSubtract: return VK_SUBTRACT;
    case Key::NumpadMultiply: return VK_MULTIPLY;
    case Key::NumpadDivide: return VK_DIVIDE;
    case Key::NumpadDecimal: return VK_DECIMAL;
    case Key::NumpadComma: return VK_SEPARATOR;
    // Windows gives the keypad's Enter the main Enter's virtual key.
    case Key::NumpadEnter: return VK_RETURN;
    case Key::MediaPlayPause: return VK_MEDIA_PLAY_PAUSE;
    case Key::MediaStop: return VK_MEDIA_STOP;
    case Key::MediaTrackNext: return VK_MEDIA_NEXT_TRACK;
    case Key::MediaTrackPrevious: return VK_MEDIA_PREV_TRACK;
    case Key::MediaSelect: return VK_LAUNCH_MEDIA_SELECT;
    case Key::AudioVolumeUp: return VK_VOLUME_UP;
    case Key::AudioVolumeDown: return VK_VOLUME_DOWN;
    case Key::AudioVolumeMute: return VK_VOLUME_MUTE;
    case Key::BrowserBack: return VK_BROWSER_BACK;
    case Key::BrowserForward: return VK_BROWSER_FORWARD;
    case Key::BrowserRefresh: return VK_BROWSER_REFRESH;
    case Key::BrowserStop: return VK_BROWSER_STOP;
    case Key::BrowserSearch: return VK_BROWSER_SEARCH;
    case Key::BrowserFavorites: return VK_BROWSER_FAVORITES;
    case Key::BrowserHome: return VK_BROWSER_HOME;
    case Key::LaunchMail: return VK_LAUNCH_MAIL;
    case Key::LaunchApp1: return VK_LAUNCH_APP1;
    case Key::LaunchApp2: return VK_LAUNCH_APP2;
    case Key::Sleep: return VK_SLEEP;
    default: return 0;  // NumpadEqual, Eject, Power, WakeUp
  }
}

UINT virtual_key(Key k) {
  Placed placed;
  if (!placed_key(k, placed)) return fixed_vk(k);
  UINT vk = MapVirtualKeyW(placed.scan, MAPVK_VSC_TO_VK);
  return vk ? vk : placed.us_vk;
}

UINT win_mods(unsigned m) {
  UINT w = 0;
  if (m & kModCtrl) w |= MOD_CONTROL;
  if (m & kModShift) w |= MOD_SHIFT;
  if (m & kModAlt) w |= MOD_ALT;
  if (m & kModSuper) w |= MOD_WIN;
  return w;
}

struct Registration {
  int id;
  std::function<void()> on_press;
};

struct HotkeyState {
  HWND window = nullptr;
  int next_id = 1;
  std::vector<Registration> registered;
};

HotkeyState& state() {
  static HotkeyState s;
  return s;
}

LRESULT CALLBACK hotkey_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_HOTKEY) return DefWindowProcW(hwnd, msg, wp, lp);
  for (const auto& r : state().registered) {
    if (r.id != static_cast<int>(wp)) continue;
    auto fn = r.on_press;  // a handler may replace the registrations
    try {
      fn();
    } catch (...) {
      // Nothing may unwind into the system's window procedure.
    }
    break;
  }
  return 0;
}

Result<HWND> hotkey_window() {
  HotkeyState& s = state();
  if (s.window) return s.window;
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = hotkey_proc;
  wc.hInstance = module;
  wc.lpszClassName = kHotkeyClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail("cannot register the hotkey window: " + win::error_text(GetLastError()));
  s.window = CreateWindowExW(0, kHotkeyClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (!s.window) return fail("cannot create the hotkey window: " + win::error_text(GetLastError()));
  return s.window;
}

}  // namespace

Status register_hotkey(const Hotkey& hotkey, std::function<void()> on_press) {
  auto window = hotkey_window();
  if (!window) return fail(window.error());
  UINT vk = virtual_key(hotkey.key);
  if (vk == 0) return fail("key " + std::string(key_name(hotkey.key)) + " is not on this keyboard");
  HotkeyState& s = state();
  int id = s.next_id;
  if (!RegisterHotKey(*window, id, win_mods(hotkey.modifiers) | kNoRepeat, vk))
    return fail(win::error_text(GetLastError()));
  // Ids run up to 0xBFFF for a program; they are reused only after every registration is gone.
  s.next_id = id >= 0xBFFF ? 1 : id + 1;
  s.registered.push_back({id, std::move(on_press)});
  return ok_status();
}

void unregister_all_hotkeys() {
  HotkeyState& s = state();
  for (const auto& r : s.registered) UnregisterHotKey(s.window, r.id);
  s.registered.clear();
  s.next_id = 1;
}

void replace_hotkeys(std::vector<HotkeyRequest> set, std::function<void(std::vector<Status>)> done) {
  unregister_all_hotkeys();
  std::vector<Status> out;
  out.reserve(set.size());
  for (auto& r : set) out.push_back(register_hotkey(r.hotkey, std::move(r.on_press)));
  if (done) done(std::move(out));
}

}  // namespace kovrix::platform
