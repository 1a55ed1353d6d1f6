/*
 * Carries out the page's window operations on one Win32 window. Sizes and positions come in as
 * logical units and are multiplied by the window's scale, while what is read back, such as the
 * outer size and the monitor frames, stays in physical pixels. The size limits, the fill colour
 * and the move handler are only stored here; they take effect when the window procedure calls
 * fill_min_max, background or note_moved.
 */
#include "shell/windows/win32_window.h"

#include <algorithm>

#include "base/windows/wide.h"
#include "kovrix_config.h"

namespace kovrix::shell {
namespace {

// The dots per inch of a window or monitor; 96 where the system cannot say (before Windows 10).
UINT window_dpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up at run time, once, because a direct import would keep the program from starting
  // where user32.dll lacks the function.
  static auto fn = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = fn ? fn(hwnd) : 0;
  // Zero also stands for a failed call, so a scale computed from this result is never zero.
  return dpi ? dpi : 96;
}

UINT monitor_dpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Loaded once and never freed, since fn points into it for the rest of the process.
  static HMODULE shcore = LoadLibraryW(L"shcore.dll");
  static auto fn = shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                                reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                          : nullptr;
  UINT x = 0, y = 0;
  if (fn && SUCCEEDED(fn(monitor, 0 /* effective */, &x, &y)) && x) return x;
  return 96;
}

RectI rect_of(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

MonitorInfo describe(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // Must be set before the call: the size tells the system that this is the longer structure, with
  // room for szDevice.
  info.cbSize = sizeof info;
  MonitorInfo out;
  // A monitor that can't be queried, for example one just unplugged, gives a default MonitorInfo
  // instead of an error.
  if (!GetMonitorInfoW(monitor, &info)) return out;
  out.name = win::narrow(info.szDevice);
  out.scale = monitor_dpi(monitor) / 96.0;
  out.frame = rect_of(info.rcMonitor);
  out.work_area = rect_of(info.rcWork);
  return out;
}

// The list parameter is the address of the vector in monitors(), valid throughout because
// EnumDisplayMonitors returns only when it has finished. Returning TRUE keeps the enumeration
// going.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<MonitorInfo>*>(list)->push_back(describe(monitor));
  return TRUE;
}

// Window styles switched on or off.
void set_style(HWND hwnd, LONG_PTR bits, bool on) {
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, on ? style | bits : style & ~bits);
  // Windows caches the frame, so a changed style takes effect only once SWP_FRAMECHANGED has it
  // recomputed; the other flags leave size, place, stacking order and focus alone.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Clamped first, so that a value out of range can't wrap in the cast: 0.5 gives 128, 1.7 gives
// 255.
BYTE channel(double v) { return static_cast<BYTE>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

// SW_SHOW alone would leave a minimized window minimized.
void Win32Window::show() { ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW); }
void Win32Window::hide() { ShowWindow(hwnd_, SW_HIDE); }
void Win32Window::minimize() { ShowWindow(hwnd_, SW_MINIMIZE); }
void Win32Window::unminimize() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
}
void Win32Window::focus() { SetForegroundWindow(hwnd_); }
bool Win32Window::is_visible() const { return IsWindowVisible(hwnd_) != FALSE; }
void Win32Window::set_title(const std::string& title) { SetWindowTextW(hwnd_, win::widen(title).c_str()); }

void Win32Window::set_always_on_top(bool on) {
  SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

Status Win32Window::set_resizable(bool on) {
  // A frameless window is resized by its thick frame; the mini strip has none.
  set_style(hwnd_, WS_THICKFRAME, on);
  return ok_status();
}

Status Win32Window::set_background(double r, double g, double b, double) {
  // The window's own fill shows only where the view has not painted yet; it has no transparency.
  background_ = RGB(channel(r), channel(g), channel(b));
  InvalidateRect(hwnd_, nullptr, TRUE);
  return ok_status();
}

Status Win32Window::start_dragging() {
  // The system's move loop, as a press on a caption starts it; posted, so the page's call is
  // answered first and the loop runs from the message loop.
  POINT cursor;
  if (!GetCursorPos(&cursor)) return fail("no pointer press to drag from");
  // A capture still held would keep the mouse input from the system's move loop.
  ReleaseCapture();
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  return ok_status();
}

double Win32Window::scale_factor() const { return window_dpi(hwnd_) / 96.0; }

Status Win32Window::set_size(double w, double h) {
  // The negated test also refuses NaN, for which every such comparison is false.
  if (!(w >= 1 && h >= 1) || !in_pixel_range(w) || !in_pixel_range(h)) return fail("invalid size");
  const double s = scale_factor();
  // At 144 dpi the scale is 1.5, so 400 by 300 becomes an outer size of 600 by 450 pixels.
  SetWindowPos(hwnd_, nullptr, 0, 0, to_pixels(w * s), to_pixels(h * s), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return ok_status();
}

Status Win32Window::set_position(double x, double y) {
  if (!in_pixel_range(x) || !in_pixel_range(y)) return fail("invalid position");
  const double s = scale_factor();
  // The scale is the one the window has before the move, also when the target lies on another
  // monitor.
  SetWindowPos(hwnd_, nullptr, to_pixels(x * s), to_pixels(y * s), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return ok_status();
}

Status Win32Window::set_min_size(double w, double h) {
  if (!in_pixel_range(w) || !in_pixel_range(h)) return fail("invalid size limit");
  const double s = scale_factor();
  // Unless both sides are above zero the limit is cleared, which fill_min_max recognises by a
  // width of 0.
  min_ = (w > 0 && h > 0) ? SizeI{to_pixels(w * s), to_pixels(h * s)} : SizeI{};
  return ok_status();
}

Status Win32Window::set_max_size(double w, double h) {
  if (!in_pixel_range(w) || !in_pixel_range(h)) return fail("invalid size limit");
  const double s = scale_factor();
  max_ = (w > 0 && h > 0) ? SizeI{to_pixels(w * s), to_pixels(h * s)} : SizeI{};
  return ok_status();
}

SizeI Win32Window::outer_size_physical() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return {r.right - r.left, r.bottom - r.top};
}

PointI Win32Window::outer_position_physical() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return {r.left, r.top};
}

std::vector<MonitorInfo> Win32Window::monitors() const {
  std::vector<MonitorInfo> out;
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

Result<MonitorInfo> Win32Window::current_monitor() const {
  // Gives null when the window touches no monitor, so the caller gets a failure and not the
  // nearest screen.
  HMONITOR m = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL);
  if (!m) return fail("no monitor");
  return describe(m);
}

Result<MonitorInfo> Win32Window::primary_monitor() const {
  // The primary monitor's top left corner is the origin of the virtual screen, so this point lies
  // on it.
  HMONITOR m = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!m) return fail("no monitor");
  return describe(m);
}

void Win32Window::fill_min_max(MINMAXINFO& info) const {
  // Without a limit of the page's, the configured minimum holds.
  const double s = scale_factor();
  SizeI least = min_.w > 0 ? min_ : SizeI{to_pixels(config::kWindowMinWidth * s), to_pixels(config::kWindowMinHeight * s)};
  info.ptMinTrackSize = {least.w, least.h};
  // With no maximum set, the value the system filled in beforehand stays.
  if (max_.w > 0) info.ptMaxTrackSize = {max_.w, max_.h};
}

void Win32Window::note_moved() {
  // Windows parks a minimized window far off the screen; that position must not reach the handler
  // as a real move.
  if (moved_ && !IsIconic(hwnd_)) moved_(outer_position_physical());
}

}  // namespace kovrix::shell
