// The tray icon and its menu. Built once on the main thread; handlers run on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kovrix::platform {

struct TrayMenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;  // empty for separators
  std::string label;
  bool enabled = true;
  bool checked = false;  // Check only
};

// Straight (not premultiplied) RGBA, row by row, width * height * 4 bytes.
struct TrayPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Renders an SVG image to size x size pixels. Fails when the image cannot be read.
Result<TrayPicture> render_svg(const std::string& svg, int size);
// Decodes a PNG of exactly size x size pixels.
Result<TrayPicture> decode_png(const unsigned char* data, size_t length, int size);

enum class TrayPointer { Click, DoubleClick, Enter, Move, Leave };
enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayPointerEvent {
  TrayPointer kind = TrayPointer::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // Sets the mark of a Check entry. Safe from any thread.
  virtual Status set_checked(const std::string& id, bool checked) = 0;
  virtual Result<bool> checked(const std::string& id) const = 0;
  // Gives items new labels (id, label), announced to the tray host at once. Safe from any thread.
  virtual Status set_labels(const std::vector<std::pair<std::string, std::string>>& labels) = 0;
};

// Makes a menu from entries, top to bottom. Fails for a Check or Item without an id, or a repeated id.
Result<std::shared_ptr<TrayMenu>> make_tray_menu(const std::vector<TrayMenuEntry>& entries);

// What every backend's make_tray_menu checks first: each Item and Check has an id, used once.
inline Status check_tray_entries(const std::vector<TrayMenuEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.kind == TrayMenuEntry::Kind::Separator) continue;
    if (e.id.empty()) return fail("menu item without an id: " + e.label);
    for (size_t j = 0; j < i; ++j)
      if (entries[j].id == e.id) return fail("menu item id used twice: " + e.id);
  }
  return ok_status();
}

struct TrayIconSpec {
  std::string id;
  std::string title;      // the application's name, for hosts that list tray items
  std::string icon_name;  // a themed icon name, used only where an icon theme carries it
  std::string tooltip;
  TrayPicture picture;
  std::shared_ptr<TrayMenu> menu;
  std::function<void(const TrayPointerEvent&)> on_pointer;
  std::function<void(const std::string& item_id)> on_menu;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// Shows the icon. Where no tray host is running the icon is simply not visible; that is not a
// failure. The icon stays until the process ends.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec);

}  // namespace kovrix::platform
