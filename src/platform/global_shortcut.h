// System-wide hotkeys. The key set is the web platform's physical key codes (the names the page's
// hotkey capture sends); each backend maps them to its own key identifiers. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kovrix::platform {

enum Modifier : unsigned {
  kModCtrl = 1u << 0,
  kModShift = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
};

// Every key a hotkey may end in, by its physical key code name.
// clang-format off
#define KOVRIX_HOTKEY_KEYS(X)                                                                       \
  X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK) X(KeyL)   \
  X(KeyM) X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV) X(KeyW) X(KeyX)   \
  X(KeyY) X(KeyZ)                                                                                   \
  X(Digit0) X(Digit1) X(Digit2) X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8)        \
  X(Digit9)                                                                                         \
  X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(F13) X(F14) X(F15)  \
  X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24)                                   \
  X(Space) X(Enter) X(Tab) X(Backspace) X(Escape) X(Delete) X(Insert) X(Home) X(End) X(PageUp)     \
  X(PageDown) X(ArrowUp) X(ArrowDown) X(ArrowLeft) X(ArrowRight)                                    \
  X(Minus) X(Equal) X(BracketLeft) X(BracketRight) X(Backslash) X(Semicolon) X(Quote)              \
  X(Backquote) X(Comma) X(Period) X(Slash) X(IntlBackslash)                                         \
  X(CapsLock) X(NumLock) X(ScrollLock) X(PrintScreen) X(Pause) X(ContextMenu) X(Help)              \
  X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7)          \
  X(Numpad8) X(Numpad9) X(NumpadAdd) X(NumpadSubtract) X(NumpadMultiply) X(NumpadDivide)           \
  X(NumpadDecimal) X(NumpadEnter) X(NumpadEqual) X(NumpadComma)                                     \
  X(MediaPlayPause) X(MediaStop) X(MediaTrackNext) X(MediaTrackPrevious) X(MediaSelect)            \
  X(AudioVolumeUp) X(AudioVolumeDown) X(AudioVolumeMute)                                            \
  X(BrowserBack) X(BrowserForward) X(BrowserRefresh) X(BrowserStop) X(BrowserSearch)               \
  X(BrowserFavorites) X(BrowserHome) X(LaunchMail) X(LaunchApp1) X(LaunchApp2) X(Eject) X(Sleep)   \
  X(Power) X(WakeUp)
// clang-format on

enum class Key {
#define KOVRIX_KEY_ENUM(name) name,
  KOVRIX_HOTKEY_KEYS(KOVRIX_KEY_ENUM)
#undef KOVRIX_KEY_ENUM
};

inline constexpr std::string_view kKeyNames[] = {
#define KOVRIX_KEY_NAME(name) #name,
    KOVRIX_HOTKEY_KEYS(KOVRIX_KEY_NAME)
#undef KOVRIX_KEY_NAME
};

inline std::string_view key_name(Key k) { return kKeyNames[static_cast<size_t>(k)]; }

struct Hotkey {
  unsigned modifiers = 0;  // Modifier bits
  Key key = Key::Space;
};

// One hotkey of a set registered at once.
struct HotkeyRequest {
  Hotkey hotkey;
  std::string action;       // what a press raises ("toggle-playback"); names the binding for the desktop
  std::string description;  // the action in words, for a desktop that lists or confirms its bindings
  std::function<void()> on_press;
};

// Replaces every registration with `set`, in one go: a desktop that confirms bindings does so for a
// whole set. On a Wayland session whose desktop portal offers global shortcuts, the set goes through
// the portal (bare media and volume keys excepted: the desktop hands those to players itself, so
// they stay key grabs); everywhere else each entry is a key grab. done gets one status per entry, in
// order, on the main thread: failed when the system, the desktop or the user refused it. With key
// grabs alone it runs before replace_hotkeys returns; through the portal once the desktop answered
// (nothing waits for that meanwhile), and a set given before then is applied after it, in turn.
// on_press runs as with register_hotkey.
void replace_hotkeys(std::vector<HotkeyRequest> set, std::function<void(std::vector<Status>)> done);

// The key-grab primitives under replace_hotkeys.

// Registers a hotkey for the whole desktop. on_press runs on the main thread once per press; a
// held key's auto-repeat is not a new press and a release runs nothing. Fails with a text when the
// system refuses the combination (another program holds it, the key is not on the keyboard, or this
// program registered it already).
Status register_hotkey(const Hotkey& hotkey, std::function<void()> on_press);

// Drops every hotkey registered through register_hotkey. Never fails visibly.
void unregister_all_hotkeys();

}  // namespace kovrix::platform
