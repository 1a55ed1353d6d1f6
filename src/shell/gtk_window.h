// The GTK backend of the main window. Internal to the shell: other layers see shell/window.h. Main
// thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kovrix_config.h"
#include "shell/bridge.h"
#include "shell/window.h"

namespace kovrix::shell {

// GTK works in logical pixels while the getters named physical report device pixels, so those
// multiply by the scale factor and the setters pass their rounded values straight on. Limits, the
// resizable flag, the last press and the last position are kept here because later calls need
// them.
class GtkMainWindow final : public Window {
 public:
  // Takes the toplevel holding view and connects their signals with this instance as their data.
  // Installs the event sink that hands host events to this window's page; the bridge is attached by
  // its creator.
  GtkMainWindow(GtkWindow* w, WebKitWebView* view, Bridge::Handler on_call);
  // Removes the event sink, then destroys the toplevel and the web view inside it.
  ~GtkMainWindow() override;
  // The connected signals carry this object's address, so a copy would share the toplevel yet
  // receive none of them.
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  WebKitWebView* view() const { return view_; }
  Bridge& bridge() { return bridge_; }

  void show() override { gtk_widget_show(GTK_WIDGET(win_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(win_)); }
  void minimize() override { gtk_window_iconify(win_); }
  void unminimize() override { gtk_window_deiconify(win_); }
  // Presenting the toplevel is not enough for typing to reach the page: the web view must also
  // hold the keyboard focus inside it.
  void focus() override {
    gtk_window_present_with_time(win_, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(win_)); }
  void set_title(const std::string& t) override { gtk_window_set_title(win_, t.c_str()); }
  void set_always_on_top(bool on) override { gtk_window_set_keep_above(win_, on); }
  Status set_resizable(bool on) override {
    // Without a change the size request must stay untouched; a repeated false would otherwise pin
    // whatever size is current.
    if (on == resizable_) return ok_status();
    int w, h;
    // The size is read before anything changes, so locking a 400 x 300 window requests 400 x 300
    // and it keeps its size instead of shrinking to its content's request.
    gtk_window_get_size(win_, &w, &h);
    // A fixed-size GTK window takes its size from the size request; a resizable one must not keep
    // that request as a floor.
    gtk_widget_set_size_request(GTK_WIDGET(win_), on ? -1 : w, on ? -1 : h);
    gtk_window_set_resizable(win_, on);
    resizable_ = on;
    return ok_status();
  }
  Status set_background(double r, double g, double b, double a) override {
    GdkRGBA c{r, g, b, a};
    webkit_web_view_set_background_color(view_, &c);
    return ok_status();
  }
  Status start_dragging() override {
    // The window manager takes over the drag and needs the button, root coordinates and timestamp
    // of a real press, which note_press has stored.
    if (!have_press_) return fail("no pointer press to drag from");
    gtk_window_begin_move_drag(win_, press_button_, press_x_, press_y_, press_time_);
    return ok_status();
  }

  double scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(win_)); }

  Status set_size(double w, double h) override {
    // The negated test also refuses NaN, for which every comparison is false. It runs on the
    // unrounded value, so 0.6 is refused although it would round to 1.
    if (!(w >= 1 && h >= 1) || !in_pixel_range(w) || !in_pixel_range(h)) return fail("invalid size");
    int iw = to_pixels(w), ih = to_pixels(h);
    if (!resizable_) {
      // A fixed-size GTK window takes its size from the size request.
      gtk_widget_set_size_request(GTK_WIDGET(win_), iw, ih);
    }
    gtk_window_resize(win_, iw, ih);
    return ok_status();
  }
  Status set_position(double x, double y) override {
    // Negative coordinates are valid, since a monitor can lie left of or above the origin.
    if (!in_pixel_range(x) || !in_pixel_range(y)) return fail("invalid position");
    gtk_window_move(win_, to_pixels(x), to_pixels(y));
    return ok_status();
  }
  Status set_min_size(double w, double h) override {
    if (!in_pixel_range(w) || !in_pixel_range(h)) return fail("invalid size limit");
    // One dimension at or below zero drops the whole minimum: (300, 0) stores 0 x 0, which
    // apply_hints reads as no limit.
    min_ = (w > 0 && h > 0) ? SizeI{to_pixels(w), to_pixels(h)} : SizeI{};
    apply_hints();
    return ok_status();
  }
  Status set_max_size(double w, double h) override {
    if (!in_pixel_range(w) || !in_pixel_range(h)) return fail("invalid size limit");
    max_ = (w > 0 && h > 0) ? SizeI{to_pixels(w), to_pixels(h)} : SizeI{};
    apply_hints();
    return ok_status();
  }
  SizeI outer_size_physical() const override {
    int w, h;
    gtk_window_get_size(win_, &w, &h);
    // A 400 x 300 logical window at scale 2 is reported as 800 x 600.
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
    return {w * s, h * s};
  }
  PointI outer_position_physical() const override {
    int x, y;
    gtk_window_get_position(win_, &x, &y);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
    return {x * s, y * s};
  }

  std::vector<MonitorInfo> monitors() const override {
    std::vector<MonitorInfo> out;
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win_));
    int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) out.push_back(describe(gdk_display_get_monitor(d, i), i));
    return out;
  }
  Result<MonitorInfo> current_monitor() const override {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win_));
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
    // A GdkWindow exists only once the widget is realized; before that the primary monitor stands
    // in, and the first one if no primary is set.
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return fail("no monitor");
    return describe(m, index_of(m));
  }
  Result<MonitorInfo> primary_monitor() const override {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win_));
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return fail("no monitor");
    return describe(m, index_of(m));
  }
  // Holds one handler: a new one replaces the last, and an empty one ends the notifications.
  void on_moved(std::function<void(PointI)> handler) override { moved_ = std::move(handler); }

  // From GTK signals (gtk_window.cpp).
  void note_press(const GdkEventButton* e) {
    have_press_ = true;
    press_button_ = static_cast<int>(e->button);
    press_x_ = static_cast<int>(e->x_root);
    press_y_ = static_cast<int>(e->y_root);
    press_time_ = e->time;
  }
  // Configure events also arrive for resizes, so an unchanged position is dropped. The first call
  // always reports, even at 0, 0. The position is stored before the handler runs, so a nested call
  // compares against the new one.
  void note_configure() {
    PointI p = outer_position_physical();
    if (have_pos_ && p.x == last_pos_.x && p.y == last_pos_.y) return;
    have_pos_ = true;
    last_pos_ = p;
    if (moved_) moved_(p);
  }

 private:
  // Gives describe the same index that monitors() uses, so an unnamed monitor gets the same
  // fallback name from either path. An unmatched monitor counts as 0.
  int index_of(GdkMonitor* m) const {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win_));
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
      if (gdk_display_get_monitor(d, i) == m) return i;
    return 0;
  }
  static MonitorInfo describe(GdkMonitor* m, int index) {
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(m);
    info.name = model && *model ? model : "monitor-" + std::to_string(index);
    // Geometry and work area come in logical pixels: at scale 2, an x of 1920 becomes 3840.
    int s = gdk_monitor_get_scale_factor(m);
    info.scale = s;
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    info.frame = {g.x * s, g.y * s, g.width * s, g.height * s};
    info.work_area = {wa.x * s, wa.y * s, wa.width * s, wa.height * s};
    return info;
  }
  // Each call replaces the hints set earlier, so both limits are rebuilt together; sending only
  // the changed one would lose the other. The width alone tells whether a limit is set, and an
  // empty mask clears both.
  void apply_hints() {
    GdkGeometry geo{};
    int mask = 0;
    if (min_.w > 0) {
      geo.min_width = min_.w;
      geo.min_height = min_.h;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (max_.w > 0) {
      geo.max_width = max_.w;
      geo.max_height = max_.h;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win_, nullptr, &geo, static_cast<GdkWindowHints>(mask));
  }

  GtkWindow* win_;
  WebKitWebView* view_;
  Bridge bridge_;
  // Mirrors the toplevel's own flag and must start equal to it; new_toplevel creates the window
  // resizable.
  bool resizable_ = true;
  // Starting from the configured minimum keeps it in force when set_max_size is the first to call
  // apply_hints.
  SizeI min_{config::kWindowMinWidth, config::kWindowMinHeight};
  SizeI max_{};
  bool have_press_ = false;
  int press_button_ = 1, press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  bool have_pos_ = false;
  PointI last_pos_{};
  std::function<void(PointI)> moved_;
};

}  // namespace kovrix::shell
