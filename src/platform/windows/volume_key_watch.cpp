// The volume keys through a low-level keyboard hook on the main thread: the system shows us every
// key-down before it acts on it, and the hook always passes the key on, so the volume still changes.
#include "platform/volume_key_watch.h"

#include <windows.h>

#include "base/windows/wide.h"

namespace kovrix::platform {
namespace {

struct Watch {
  HHOOK hook = nullptr;
  std::function<void(VolumeKey)> on_press;
};

Watch& watch() {
  static Watch w;
  return w;
}

LRESULT CALLBACK volume_key_hook(int code, WPARAM msg, LPARAM data) {
  if (code >= 0 && (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN)) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    VolumeKey which{};
    bool watched = true;
    switch (key->vkCode) {
      case VK_VOLUME_MUTE: which = VolumeKey::Mute; break;
      case VK_VOLUME_DOWN: which = VolumeKey::Down; break;
      case VK_VOLUME_UP: which = VolumeKey::Up; break;
      default: watched = false; break;
    }
    if (watched && watch().on_press) {
      try {
        watch().on_press(which);
      } catch (...) {
        // The key is passed on whatever the handler did.
      }
    }
  }
  return CallNextHookEx(nullptr, code, msg, data);
}

}  // namespace

Status watch_volume_keys(std::function<void(VolumeKey)> on_press) {
  Watch& w = watch();
  if (w.hook) return fail("volume key watch already installed");
  w.on_press = std::move(on_press);
  w.hook = SetWindowsHookExW(WH_KEYBOARD_LL, volume_key_hook, GetModuleHandleW(nullptr), 0);
  if (!w.hook) {
    w.on_press = nullptr;
    return fail("cannot install the keyboard hook: " + win::error_text(GetLastError()));
  }
  return ok_status();
}

}  // namespace kovrix::platform
