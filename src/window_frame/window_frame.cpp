/*
 * Carries the page's window requests to the shell window and hands the outcome back as JSON or an
 * error text. The frame command applies limits, size and position in one run that stops at the
 * first checked step to fail. The window operations are thin adapters: they read their argument,
 * if they use one, through the shared record readers, act on the window, and answer null or a
 * value. No state is kept between calls, so sizes, positions and monitors are read from the window
 * at the time of asking.
 */
#include "window_frame/window_frame.h"

#include "core/events.h"
#include "main/app.h"
#include "platform/pointer.h"

namespace kovrix {
namespace {

constexpr double kMinSide = 32;
constexpr double kMaxSide = 4000;
// Below this minimum height the window is the mini strip, which the user must not resize.
constexpr double kResizableMinHeight = 200;

// NaN fails every comparison, so it counts as outside.
bool side_ok(double v) { return v >= kMinSide && v <= kMaxSide; }

// A limit pair counts when both halves are present and at least 32. Otherwise it is skipped, not
// refused: a minimum of 300 x 20 leaves the window's present minimum alone.
bool pair_counts(const std::optional<double>& a, const std::optional<double>& b) {
  return a && b && *a >= kMinSide && *b >= kMinSide;
}

}  // namespace

// Nothing is rolled back: if the position fails, the new limits and size stay in force.
Status apply_outer_frame(shell::Window& window, const OuterFrame& f) {
  if (!side_ok(f.w) || !side_ok(f.h)) return fail("bad frame size");
  // Resizability follows the minimum height (200 allows it, 199 forbids it) and stays as it was
  // when no minimum pair counts. Its result and that of the maximum are dropped, so a failure
  // there does not stop the size and position.
  if (pair_counts(f.min_w, f.min_h)) {
    if (auto s = window.set_min_size(*f.min_w, *f.min_h); !s) return s;
    (void)window.set_resizable(*f.min_h >= kResizableMinHeight);
  }
  if (pair_counts(f.max_w, f.max_h)) (void)window.set_max_size(*f.max_w, *f.max_h);
  if (auto s = window.set_size(f.w, f.h); !s) return s;
  if (auto s = window.set_position(f.x, f.y); !s) return s;
  return ok_status();
}

Status set_outer_frame(const OuterFrame& f) {
  // Checked here as well as in apply_outer_frame, so that a bad size is reported as such even when
  // there is no main window.
  if (!side_ok(f.w) || !side_ok(f.h)) return fail("bad frame size");
  shell::Window* w = main_window();
  if (!w) return fail("window not found");
  return apply_outer_frame(*w, f);
}

bool left_mouse_down() { return platform::left_button_down(); }

}  // namespace kovrix

namespace kovrix::window_ops {
namespace {

const Json kNull = nullptr;

Result<Json> from_status(const Status& s) {
  if (!s) return fail(s.error());
  return kNull;
}

// Position and size describe the whole monitor, workArea its work area. The numbers are passed on
// as the shell gives them, without applying the scale.
Json monitor_json(const shell::MonitorInfo& m) {
  Json j;
  j["name"] = m.name;
  j["scaleFactor"] = m.scale;
  j["position"] = {{"x", m.frame.x}, {"y", m.frame.y}};
  j["size"] = {{"width", m.frame.w}, {"height", m.frame.h}};
  j["workArea"] = {{"position", {{"x", m.work_area.x}, {"y", m.work_area.y}}},
                   {"size", {{"width", m.work_area.w}, {"height", m.work_area.h}}}};
  return j;
}

// A size or position record {type, width, height} / {type, x, y} in logical units.
Result<std::pair<double, double>> logical_pair(const Json& v, const char* a, const char* b, double scale) {
  if (!v.is_object()) return fail("expected a size or position object");
  auto ia = v.find(a), ib = v.find(b);
  if (ia == v.end() || ib == v.end() || !ia->is_number() || !ib->is_number())
    return fail(std::string("expected numbers `") + a + "` and `" + b + "`");
  double x = ia->get<double>(), y = ib->get<double>();
  auto t = v.find("type");
  // Just the exact text "Physical" converts: a width of 800 at scale 2 becomes 400. A missing or
  // different type is read as logical, and a scale of 0 skips the division.
  if (t != v.end() && t->is_string() && t->get<std::string>() == "Physical" && scale > 0) {
    x /= scale;
    y /= scale;
  }
  return std::make_pair(x, y);
}

// A size limit: null lifts it (0 x 0), otherwise a size record.
Result<std::pair<double, double>> limit_pair(shell::Window& w, const Json& v) {
  // Handled before logical_pair, which would refuse null as not being an object.
  if (v.is_null()) return std::make_pair(0.0, 0.0);
  return logical_pair(v, "width", "height", w.scale_factor());
}

// Whatever is not the JSON value true counts as false, so 1, "true" and null switch a setting off
// instead of failing.
bool flag(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// A failed lookup becomes null for the page, not a rejection; its error text is dropped.
Result<Json> monitor_or_null(const Result<shell::MonitorInfo>& m) {
  if (!m) return kNull;
  return monitor_json(*m);
}

}  // namespace

// The comma runs the window call first and then yields null as the answer.
Result<Json> hide(shell::Window& w, const Json&) { return w.hide(), kNull; }
Result<Json> show(shell::Window& w, const Json&) { return w.show(), kNull; }
Result<Json> close(shell::Window&, const Json&) { return emit_event("ask-quit"), kNull; }
Result<Json> minimize(shell::Window& w, const Json&) { return w.minimize(), kNull; }
Result<Json> unminimize(shell::Window& w, const Json&) { return w.unminimize(), kNull; }
Result<Json> set_focus(shell::Window& w, const Json&) { return w.focus(), kNull; }
Result<Json> is_visible(shell::Window& w, const Json&) { return Json(w.is_visible()); }

Result<Json> set_title(shell::Window& w, const Json& title) {
  if (!title.is_string()) return fail("setTitle expects a string");
  w.set_title(title.get<std::string>());
  return kNull;
}

Result<Json> set_always_on_top(shell::Window& w, const Json& on) { return w.set_always_on_top(flag(on)), kNull; }
Result<Json> set_resizable(shell::Window& w, const Json& on) { return from_status(w.set_resizable(flag(on))); }

Result<Json> set_background_color(shell::Window& w, const Json& css) {
  // A value that is not a string ends as nullopt, just like text that does not parse, so both get
  // the same refusal.
  auto c = css.is_string() ? shell::parse_css_colour(css.get<std::string>()) : std::nullopt;
  if (!c) return fail("setBackgroundColor expects a CSS colour");
  return from_status(w.set_background(c->r, c->g, c->b, c->a));
}

Result<Json> start_dragging(shell::Window& w, const Json&) { return from_status(w.start_dragging()); }

Result<Json> set_size(shell::Window& w, const Json& size) {
  auto p = logical_pair(size, "width", "height", w.scale_factor());
  if (!p) return fail(p.error());
  return from_status(w.set_size(p->first, p->second));
}

Result<Json> set_min_size(shell::Window& w, const Json& size) {
  auto p = limit_pair(w, size);
  if (!p) return fail(p.error());
  return from_status(w.set_min_size(p->first, p->second));
}

Result<Json> set_max_size(shell::Window& w, const Json& size) {
  auto p = limit_pair(w, size);
  if (!p) return fail(p.error());
  return from_status(w.set_max_size(p->first, p->second));
}

Result<Json> set_position(shell::Window& w, const Json& position) {
  auto p = logical_pair(position, "x", "y", w.scale_factor());
  if (!p) return fail(p.error());
  return from_status(w.set_position(p->first, p->second));
}

Result<Json> scale_factor(shell::Window& w, const Json&) { return Json(w.scale_factor()); }

Result<Json> outer_size(shell::Window& w, const Json&) {
  shell::SizeI s = w.outer_size_physical();
  return Json{{"width", s.w}, {"height", s.h}};
}

Result<Json> outer_position(shell::Window& w, const Json&) {
  shell::PointI p = w.outer_position_physical();
  return Json{{"x", p.x}, {"y", p.y}};
}

Result<Json> current_monitor(shell::Window& w, const Json&) { return monitor_or_null(w.current_monitor()); }
Result<Json> primary_monitor(shell::Window& w, const Json&) { return monitor_or_null(w.primary_monitor()); }

Result<Json> available_monitors(shell::Window& w, const Json&) {
  // Starts as an array so that no monitors gives [] and not null.
  Json list = Json::array();
  for (const auto& m : w.monitors()) list.push_back(monitor_json(m));
  return list;
}

}  // namespace kovrix::window_ops
