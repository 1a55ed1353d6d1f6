/*
 * Checks a frame request from the page and applies it to the main window, and reports whether the
 * left mouse button is down.
 */
#include "main/window_frame.h"

#include "main/app.h"
#include "main/commands.h"
#include "platform/pointer.h"

namespace kovrix {
namespace {

constexpr double kMinSide = 32;
constexpr double kMaxSide = 4000;
// Below this minimum height the window is the mini strip, which the user must not resize.
constexpr double kResizableMinHeight = 200;

// NaN fails every comparison, so it counts as outside.
bool side_ok(double v) { return v >= kMinSide && v <= kMaxSide; }

// Limits count only as a pair: 300 by 20, or a width alone, is skipped without an error and leaves
// that limit as it was.
bool pair_counts(const std::optional<double>& a, const std::optional<double>& b) {
  return a && b && *a >= kMinSide && *b >= kMinSide;
}

}  // namespace

Status apply_outer_frame(shell::Window& window, const OuterFrame& f) {
  if (!side_ok(f.w) || !side_ok(f.h)) return fail("bad frame size");
  // Limits come before the size so that the new size meets the new limits, not the previous
  // frame's. A minimum height of 120 turns resizing off, 200 turns it on; without a valid minimum
  // pair the setting is left alone.
  if (pair_counts(f.min_w, f.min_h)) {
    if (auto s = window.set_min_size(*f.min_w, *f.min_h); !s) return s;
    (void)window.set_resizable(*f.min_h >= kResizableMinHeight);
  }
  if (pair_counts(f.max_w, f.max_h)) (void)window.set_max_size(*f.max_w, *f.max_h);
  if (auto s = window.set_size(f.w, f.h); !s) return s;
  // Nothing is rolled back: if this fails, the new limits and size remain.
  if (auto s = window.set_position(f.x, f.y); !s) return s;
  return ok_status();
}

Result<Json> set_outer_frame_command(const Json& args) {
  shell::Window* w = main_window();
  OuterFrame f;
  f.x = bridge::number_arg(args, "x");
  f.y = bridge::number_arg(args, "y");
  f.w = bridge::number_arg(args, "w");
  f.h = bridge::number_arg(args, "h");
  f.min_w = bridge::opt_number_arg(args, "minW");
  f.min_h = bridge::opt_number_arg(args, "minH");
  f.max_w = bridge::opt_number_arg(args, "maxW");
  f.max_h = bridge::opt_number_arg(args, "maxH");
  // Tested here as well as in apply_outer_frame, so a bad size is reported ahead of a missing
  // window.
  if (!side_ok(f.w) || !side_ok(f.h)) return fail("bad frame size");
  if (!w) return fail("window not found");
  if (auto s = apply_outer_frame(*w, f); !s) return fail(s.error());
  return Json(nullptr);
}

Result<Json> left_mouse_down_command(const Json&) { return Json(platform::left_button_down()); }

}  // namespace kovrix
