// The tray icon's hidden window as the notification area talks to it: its class, the callback
// message the icon reports on (version 4: the event in the low word of lparam, the anchor point in
// wparam) and the icon's id. Windows only.
#pragma once

#include <windows.h>

namespace kovrix::platform::tray_window {

inline constexpr const wchar_t* kClass = L"KOVRIX.tray";
inline constexpr UINT kCallback = WM_APP + 0x20;
inline constexpr UINT kIconId = 1;

}  // namespace kovrix::platform::tray_window
