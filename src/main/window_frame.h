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

Result<Json> set_outer_frame_command(const Json& args);
Result<Json> left_mouse_down_command(const Json& args);

}  // namespace kovrix
