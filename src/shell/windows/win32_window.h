// The main window as the page's window object sees it, over a Win32 window. The window procedure
// (webview_window.cpp) hands it the size limits and the moves. Main thread only.
#pragma once

#include <windows.h>

#include "shell/window.h"

namespace kovrix::shell {

class Win32Window final : public Window {
 public:
  explicit Win32Window(HWND hwnd) : hwnd_(hwnd) {}

  void show() override;
  void hide() override;
  void minimize() override;
  void unminimize() override;
  void focus() override;
  bool is_visible() const override;
  void set_title(const std::string& title) override;
  void set_always_on_top(bool on) override;
  Status set_resizable(bool on) override;
  Status set_background(double r, double g, double b, double a) override;
  Status start_dragging() override;

  double scale_factor() const override;
  Status set_size(double w, double h) override;
  Status set_position(double x, double y) override;
  Status set_min_size(double w, double h) override;
  Status set_max_size(double w, double h) override;
  SizeI outer_size_physical() const override;
  PointI outer_position_physical() const override;

  std::vector<MonitorInfo> monitors() const override;
  Result<MonitorInfo> current_monitor() const override;
  Result<MonitorInfo> primary_monitor() const override;

  void on_moved(std::function<void(PointI)> handler) override { moved_ = std::move(handler); }

  // WM_GETMINMAXINFO: the limits set so far (physical pixels).
  void fill_min_max(MINMAXINFO& info) const;
  // WM_MOVE.
  void note_moved();
  // The window's fill, for WM_ERASEBKGND.
  COLORREF background() const { return background_; }

 private:
  HWND hwnd_;
  SizeI min_;
  SizeI max_;
  COLORREF background_ = RGB(0x0a, 0x0a, 0x0a);
  std::function<void(PointI)> moved_;
};

}  // namespace kovrix::shell
