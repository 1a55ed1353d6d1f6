// The main window as host code and the page's bridge see it. Platform-neutral: the GTK backend
// lives in src/shell/gtk_window.h and .cpp. Main thread only.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kovrix::shell {

// Coordinates and lengths beyond any screen. A value from the page outside this range (or not a
// number) is refused before it becomes an integer: a conversion out of range gives no meaningful
// window, only whatever the bits say.
inline constexpr double kPixelLimit = 1'000'000;
inline bool in_pixel_range(double v) { return v >= -kPixelLimit && v <= kPixelLimit; }
inline int to_pixels(double v) { return static_cast<int>(std::lround(v)); }

// The event the page's window object listens to for moves, {"x", "y"} in physical pixels (not part
// of the command contract: the bridge script raises it for currentWindow().onMoved).
inline constexpr const char* kWindowMovedEvent = "kovrix:window-moved";

struct PointI {
  int x = 0, y = 0;
};
struct SizeI {
  int w = 0, h = 0;
};
struct RectI {
  int x = 0, y = 0, w = 0, h = 0;
};

// Physical pixels throughout, as the page's window object reports them.
struct MonitorInfo {
  std::string name;
  double scale = 1.0;
  RectI frame;
  RectI work_area;
};

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;  // 0..1
};

// A CSS colour ("#0a0a0a", "rgb(1, 2, 3)", "transparent", ...), or nothing when it is not one.
std::optional<Rgba> parse_css_colour(const std::string& text);

class Window {
 public:
  virtual ~Window() = default;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual bool is_visible() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual Status set_resizable(bool on) = 0;
  virtual Status set_background(double r, double g, double b, double a) = 0;
  virtual Status start_dragging() = 0;

  virtual double scale_factor() const = 0;
  // Logical sizes and positions; the backend converts with the scale factor.
  virtual Status set_size(double w, double h) = 0;
  virtual Status set_position(double x, double y) = 0;
  virtual Status set_min_size(double w, double h) = 0;  // w or h <= 0: no minimum
  virtual Status set_max_size(double w, double h) = 0;  // w or h <= 0: no maximum
  virtual SizeI outer_size_physical() const = 0;
  virtual PointI outer_position_physical() const = 0;

  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual Result<MonitorInfo> current_monitor() const = 0;
  virtual Result<MonitorInfo> primary_monitor() const = 0;

  // Called on the main thread with the new outer position (physical) whenever the window moved.
  virtual void on_moved(std::function<void(PointI)> handler) = 0;
};

}  // namespace kovrix::shell
