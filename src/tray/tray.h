// The tray icon and its menu, whose labels follow the page's language. Built once at set-up;
// handlers run on the main thread.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "platform/tray.h"

namespace kovrix {

// Set-up: builds the menu (autostart mark from autostart_is_enabled), attaches it as the autostart
// mark's menu and shows the icon. A failure here must stop the program from starting. Where no tray
// host runs the icon is invisible, which is not a failure.
Status build_tray();

// set_ui_lang ({lang}: "ru" or "en"): the menu's labels in that language. Kept nowhere else; the
// menu starts in Russian.
Result<Json> set_ui_lang_command(const Json& args);

// The menu's labels in the page's language ("ru" or "en"; the menu starts in Russian). Kept
// nowhere: the page sends its language at every start.
void set_tray_language(const std::string& lang);

// The menu handler, by item identifier ("show", "hide", "play", "settings", "update", "autostart",
// "quit"; anything else does nothing).
void handle_tray_menu(const std::string& id);

// The icon handler: a left click (button up) shows the window; everything else is ignored.
void handle_tray_pointer(const platform::TrayPointerEvent& ev);

// At exit: detaches the autostart mark and removes the icon.
void remove_tray();

// The application's icon (the page's icon.svg) at 32 x 32, RGBA.
platform::TrayPicture app_icon_picture();

}  // namespace kovrix
