// The page's frame commands: size limits, size and position in one call, and the button state for
// noticing the end of a system drag. Main thread.
#pragma once

#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "shell/window.h"

namespace kovrix {

struct OuterFrame {
  double x = 0, y = 0, w = 0, h = 0;  // logical pixels
  std::optional<double> min_w, min_h, max_w, max_h;
};

// Limits, then size, then position, on window. Rejects with "bad frame size" for a width or height
// outside 32..4000 (nothing changed), or with the failing window operation's text.
Status apply_outer_frame(shell::Window& window, const OuterFrame& frame);

// set_outer_frame on the main window: the size check first, then "window not found" without one.
Status set_outer_frame(const OuterFrame& frame);

// left_mouse_down: whether the primary button is held now.
bool left_mouse_down();

}  // namespace kovrix

// The page window object's operations, as adapters of the command table's window rows: each takes
// the main window and the operation's one argument (null when there is none).
namespace kovrix::window_ops {

using Op = Result<Json> (*)(shell::Window& w, const Json& value);

Result<Json> hide(shell::Window& w, const Json&);
Result<Json> show(shell::Window& w, const Json&);
// close asks the page, as the window manager's close does.
Result<Json> close(shell::Window& w, const Json&);
Result<Json> minimize(shell::Window& w, const Json&);
Result<Json> unminimize(shell::Window& w, const Json&);
Result<Json> set_focus(shell::Window& w, const Json&);
Result<Json> is_visible(shell::Window& w, const Json&);
Result<Json> set_title(shell::Window& w, const Json& title);
Result<Json> set_always_on_top(shell::Window& w, const Json& on);
Result<Json> set_resizable(shell::Window& w, const Json& on);
Result<Json> set_background_color(shell::Window& w, const Json& css);
Result<Json> start_dragging(shell::Window& w, const Json&);
// Sizes {type, width, height} and positions {type, x, y}: logical, or "Physical" divided by the
// scale factor. setMinSize / setMaxSize take null for no limit.
Result<Json> set_size(shell::Window& w, const Json& size);
Result<Json> set_min_size(shell::Window& w, const Json& size);
Result<Json> set_max_size(shell::Window& w, const Json& size);
Result<Json> set_position(shell::Window& w, const Json& position);
Result<Json> scale_factor(shell::Window& w, const Json&);
Result<Json> outer_size(shell::Window& w, const Json&);
Result<Json> outer_position(shell::Window& w, const Json&);
Result<Json> current_monitor(shell::Window& w, const Json&);
Result<Json> primary_monitor(shell::Window& w, const Json&);
Result<Json> available_monitors(shell::Window& w, const Json&);

}  // namespace kovrix::window_ops
