/*
 * Puts the application's icon and menu in the system tray and turns clicks on them into window,
 * playback, settings, update, autostart and quit actions. build_tray makes the menu, hands it to
 * the icon together with the two handlers, and keeps both in function-local statics until
 * remove_tray empties them. Item ids tie the parts together: the same id picks a label, names an
 * entry and selects the action.
 */
#include "tray/tray.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/events.h"
#include "main/app.h"
#include "autostart/autostart.h"
#include "platform/autostart.h"
#include "shell/page_assets.h"

namespace kovrix {

namespace {

std::unique_ptr<platform::TrayIcon>& tray_icon() {
  static std::unique_ptr<platform::TrayIcon> icon;
  return icon;
}

// The menu, kept for relabelling when the page's language changes. Main thread only.
std::shared_ptr<platform::TrayMenu>& tray_menu() {
  static std::shared_ptr<platform::TrayMenu> menu;
  return menu;
}

// The labels in the page's language ("ru" until the page says otherwise), by item.
std::vector<std::pair<std::string, std::string>> menu_labels(const std::string& lang) {
  // Any value other than "en", an empty one included, gives the Russian labels.
  const bool en = lang == "en";
  return {
      {"show", en ? "Show" : "Показать"},
      {"hide", en ? "Hide" : "Скрыть"},
      {"play", en ? "Play / Stop" : "Играть / Стоп"},
      {"settings", en ? "Settings…" : "Настройки…"},
      {"update", en ? "Check for updates…" : "Проверить обновления…"},
      {kAutostartMenuId, platform::autostart_label(lang)},
      {"quit", en ? "Quit KOVRIX" : "Выйти из KOVRIX"},
  };
}

std::vector<platform::TrayMenuEntry> menu_entries(bool autostart_on) {
  using K = platform::TrayMenuEntry::Kind;
  std::vector<platform::TrayMenuEntry> entries = {
      {K::Item, "show", ""},
      {K::Item, "hide", ""},
      {K::Item, "play", ""},
      {K::Item, "settings", ""},
      {K::Item, "update", ""},
      {K::Separator, "", ""},
      {K::Check, kAutostartMenuId, "", true, autostart_on},
      {K::Separator, "", ""},
      {K::Item, "quit", ""},
  };
  // Labels are joined to entries by id, so the order of the two lists need not match. Separators
  // have an empty id, match nothing and keep their empty label.
  for (const auto& [id, label] : menu_labels("ru"))
    for (auto& e : entries)
      if (e.id == id) e.label = label;
  return entries;
}

}  // namespace

// Does nothing while no menu is stored, that is before build_tray or after remove_tray; a new menu
// starts with the Russian labels.
void set_tray_language(const std::string& lang) {
  // Nothing is saved: the page sends its language at every start.
  if (tray_menu()) (void)tray_menu()->set_labels(menu_labels(lang));
}

// The ids must stay equal to those in menu_entries; an unknown id is ignored.
void handle_tray_menu(const std::string& id) {
  if (id == "show") {
    show_main_window();
  } else if (id == "hide") {
    hide_main_window();
  } else if (id == "play") {
    emit_event("toggle-playback");
  } else if (id == "settings") {
    show_main_window();
    emit_event("open-settings");
  } else if (id == "update") {
    show_main_window();
    emit_event("check-update");
  } else if (id == kAutostartMenuId) {
    toggle_autostart();
  } else if (id == "quit") {
    request_quit();
  }
}

void handle_tray_pointer(const platform::TrayPointerEvent& ev) {
  // Reacting to the release alone makes one press and release show the window once.
  if (ev.kind == platform::TrayPointer::Click && ev.button == platform::TrayButton::Left &&
      ev.state == platform::TrayButtonState::Up)
    show_main_window();
}

namespace {

// Used only where the application's icon cannot be rendered (no SVG reader on the system): a dark
// rounded tile with a lime ring and centre dot, anti-aliased by 4 x 4 supersampling.
platform::TrayPicture drawn_icon() {
  constexpr int kSize = 32, kSub = 4;
  constexpr double kTileRadius = 7.0, kRingOuter = 11.0, kRingInner = 7.5, kDot = 3.5;
  platform::TrayPicture p{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4)};
  const double c = kSize / 2.0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double tile = 0, lime = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          // Samples sit at the centres of the sub-cells: pixel 0 is sampled at 0.125, 0.375, 0.625
          // and 0.875.
          double px = x + (sx + 0.5) / kSub, py = y + (sy + 0.5) / kSub;
          // Rounded square: distance outside the inner rectangle must stay within the radius.
          double qx = std::max(std::abs(px - c) - (c - kTileRadius), 0.0);
          // The inner rectangle reaches 9 from the centre. A sample at 0.125 on both axes is 6.875
          // beyond it each way, and 94.5 exceeds 49, so the corner is cut; on one axis alone 47.3
          // stays inside.
          double qy = std::max(std::abs(py - c) - (c - kTileRadius), 0.0);
          if (qx * qx + qy * qy > kTileRadius * kTileRadius) continue;
          tile += 1;
          double r = std::hypot(px - c, py - c);
          if ((r <= kRingOuter && r >= kRingInner) || r <= kDot) lime += 1;
        }
      }
      constexpr double n = kSub * kSub;
      // Lime is a share of the covered samples, not of all 16, so colour is independent of
      // coverage, which goes into alpha alone. With 8 samples covered and 4 of them lime, red is
      // 104 and alpha 128. The test avoids dividing by zero outside the tile.
      double a = tile / n, l = tile > 0 ? lime / tile : 0;
      // #0a0a0a under #c6f000
      uint8_t* px = &p.rgba[static_cast<size_t>(y * kSize + x) * 4];
      px[0] = static_cast<uint8_t>(std::lround(10 + (198 - 10) * l));
      px[1] = static_cast<uint8_t>(std::lround(10 + (240 - 10) * l));
      px[2] = static_cast<uint8_t>(std::lround(10 + (0 - 10) * l));
      px[3] = static_cast<uint8_t>(std::lround(255 * a));
    }
  }
  return p;
}

}  // namespace

// Tries the embedded PNG, then the page's SVG, then the drawn tile; a failed step falls through,
// so the caller needs no error path.
platform::TrayPicture app_icon_picture() {
  if (page::kTrayIconPngSize > 0) {
    if (auto pic = platform::decode_png(page::kTrayIconPng, page::kTrayIconPngSize, 32); pic.ok()) return *pic;
  }
  if (const page::Asset* svg = page::find_asset("/icon.svg")) {
    if (auto text = page::decompress(*svg)) {
      if (auto pic = platform::render_svg(*text, 32); pic.ok()) return *pic;
    }
  }
  return drawn_icon();
}

Status build_tray() {
  auto menu = platform::make_tray_menu(menu_entries(autostart_is_enabled()));
  if (!menu) return fail(menu.error());
  attach_autostart_mark(*menu);
  // The stored pointer and the one given to the icon share one menu, so later relabelling reaches
  // the menu the icon holds.
  tray_menu() = *menu;
  platform::TrayIconSpec spec;
  spec.id = "main";
  spec.title = "KOVRIX";
  spec.icon_name = "kovrix";
  spec.tooltip = "KOVRIX";
  spec.picture = app_icon_picture();
  spec.menu = *menu;
  spec.on_pointer = handle_tray_pointer;
  spec.on_menu = handle_tray_menu;
  auto icon = platform::create_tray_icon(std::move(spec));
  if (!icon) return fail(icon.error());
  tray_icon() = std::move(*icon);
  return ok_status();
}

void remove_tray() {
  // The autostart mark is detached before the menu is let go, so that it is not left tied to a
  // removed tray.
  attach_autostart_mark(nullptr);
  tray_menu().reset();
  tray_icon().reset();
}

}  // namespace kovrix
