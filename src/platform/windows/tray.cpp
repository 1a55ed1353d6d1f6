// The tray icon with Shell_NotifyIcon (version 4) and its menu as a popup menu. The icon belongs to
// a hidden top-level window: Explorer broadcasts "TaskbarCreated" only to top-level windows when it
// starts again, and the icon is added anew then. The popup menu is made from the entries each time
// it opens, so labels and the check mark can change from any thread in between.
#include "platform/tray.h"

#include <windows.h>
#include <shellapi.h>
#include <wincodec.h>

#include <mutex>

#include "base/log.h"
#include "base/windows/wide.h"
#include "platform/windows/tray_window.h"

namespace kovrix::platform {
namespace {

using tray_window::kCallback;
using tray_window::kIconId;
constexpr UINT kFirstCommand = 0x100;  // menu entry i has command kFirstCommand + i

class PopupMenu final : public TrayMenu {
 public:
  explicit PopupMenu(std::vector<TrayMenuEntry> entries) : entries_(std::move(entries)) {}

  Status set_checked(const std::string& id, bool on) override {
    std::lock_guard lock(mu_);
    int i = index_of(id);
    if (i < 0 || entries_[i].kind != TrayMenuEntry::Kind::Check) return fail("no checkable menu item " + id);
    entries_[i].checked = on;
    return ok_status();
  }

  Result<bool> checked(const std::string& id) const override {
    std::lock_guard lock(mu_);
    int i = index_of(id);
    if (i < 0 || entries_[i].kind != TrayMenuEntry::Kind::Check) return fail("no checkable menu item " + id);
    return entries_[i].checked;
  }

  Status set_labels(const std::vector<std::pair<std::string, std::string>>& labels) override {
    std::lock_guard lock(mu_);
    for (const auto& [id, label] : labels)
      if (index_of(id) < 0) return fail("no menu item " + id);
    for (const auto& [id, label] : labels) entries_[index_of(id)].label = label;
    return ok_status();
  }

  // A popup menu of the entries as they are now; the caller destroys it.
  HMENU build() const {
    std::lock_guard lock(mu_);
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const auto& e = entries_[i];
      if (e.kind == TrayMenuEntry::Kind::Separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      UINT flags = MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED);
      if (e.kind == TrayMenuEntry::Kind::Check) flags |= e.checked ? MF_CHECKED : MF_UNCHECKED;
      // An ampersand in a label is a letter, not a keyboard accelerator.
      std::wstring text;
      for (wchar_t c : win::widen(e.label)) {
        if (c == L'&') text.push_back(L'&');
        text.push_back(c);
      }
      AppendMenuW(menu, flags, kFirstCommand + i, text.c_str());
    }
    return menu;
  }

  // The id of the entry with that command; empty for separators and unknown commands.
  std::string id_of_command(UINT command) const {
    std::lock_guard lock(mu_);
    if (command < kFirstCommand || command - kFirstCommand >= entries_.size()) return {};
    return entries_[command - kFirstCommand].id;
  }

 private:
  int index_of(const std::string& id) const {
    if (id.empty()) return -1;
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].id == id) return static_cast<int>(i);
    return -1;
  }

  mutable std::mutex mu_;
  std::vector<TrayMenuEntry> entries_;
};

// A 32-bit colour icon with its alpha channel from the picture; null for an unusable picture.
HICON icon_from_picture(const TrayPicture& p) {
  if (p.width <= 0 || p.height <= 0 || p.rgba.size() != static_cast<size_t>(p.width) * p.height * 4)
    return nullptr;
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = p.width;
  h.bV5Height = -p.height;  // top-down, as the picture is stored
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour =
      CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour) return nullptr;
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    out[i] = p.rgba[i + 2];
    out[i + 1] = p.rgba[i + 1];
    out[i + 2] = p.rgba[i];
    out[i + 3] = p.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(p.width, p.height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

class NotifyIcon final : public TrayIcon {
 public:
  explicit NotifyIcon(TrayIconSpec spec)
      : spec_(std::move(spec)), menu_(static_cast<PopupMenu*>(spec_.menu.get())) {}

  ~NotifyIcon() override {
    if (window_) {
      NOTIFYICONDATAW data = base_data();
      Shell_NotifyIconW(NIM_DELETE, &data);
      DestroyWindow(window_);
    }
    if (icon_) DestroyIcon(icon_);
  }

  Status start() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = module;
    wc.lpszClassName = tray_window::kClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return fail("cannot register the tray window: " + win::error_text(GetLastError()));
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // Hidden and never shown; WS_EX_TOOLWINDOW keeps it off the taskbar.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, tray_window::kClass, L"KOVRIX tray", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, module, this);
    if (!window_) return fail("cannot create the tray window: " + win::error_text(GetLastError()));
    icon_ = icon_from_picture(spec_.picture);
    if (!icon_) icon_ = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    if (!icon_) icon_ = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    add();
    return ok_status();
  }

 private:
  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    return data;
  }

  // Adds the icon. Without a notification area (none yet, or Explorer restarting) this fails; the
  // icon comes with the next "TaskbarCreated".
  void add() {
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kCallback;
    data.hIcon = icon_;
    std::wstring tip = win::widen(spec_.tooltip);
    lstrcpynW(data.szTip, tip.c_str(), ARRAYSIZE(data.szTip));
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
      // Already there (a second "TaskbarCreated" without a restart): nothing to do.
      if (!Shell_NotifyIconW(NIM_MODIFY, &data)) log_line("tray icon not shown: no notification area");
      return;
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }

  void pointer(TrayPointer kind, TrayButton button, TrayButtonState state) {
    if (spec_.on_pointer) spec_.on_pointer(TrayPointerEvent{kind, button, state});
  }

  void show_menu(int x, int y) {
    HMENU menu = menu_->build();
    if (!menu) return;
    // The menu closes when the user clicks elsewhere only if our window is in front.
    SetForegroundWindow(window_);
    UINT command = TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (command) choose(command);
  }

  void choose(UINT command) {
    std::string id = menu_->id_of_command(command);
    if (!id.empty() && spec_.on_menu) spec_.on_menu(id);
  }

  // Version 4: the event in the low word of lparam, the anchor point in wparam.
  void callback(WPARAM wp, LPARAM lp) {
    switch (LOWORD(lp)) {
      case WM_LBUTTONDOWN: pointer(TrayPointer::Click, TrayButton::Left, TrayButtonState::Down); break;
      case WM_LBUTTONUP: pointer(TrayPointer::Click, TrayButton::Left, TrayButtonState::Up); break;
      case WM_LBUTTONDBLCLK: pointer(TrayPointer::DoubleClick, TrayButton::Left, TrayButtonState::Down); break;
      case WM_RBUTTONDOWN: pointer(TrayPointer::Click, TrayButton::Right, TrayButtonState::Down); break;
      case WM_RBUTTONUP: pointer(TrayPointer::Click, TrayButton::Right, TrayButtonState::Up); break;
      case WM_MBUTTONDOWN: pointer(TrayPointer::Click, TrayButton::Middle, TrayButtonState::Down); break;
      case WM_MBUTTONUP: pointer(TrayPointer::Click, TrayButton::Middle, TrayButtonState::Up); break;
      case WM_MOUSEMOVE: pointer(TrayPointer::Move, TrayButton::Left, TrayButtonState::Up); break;
      case NIN_POPUPOPEN: pointer(TrayPointer::Enter, TrayButton::Left, TrayButtonState::Up); break;
      case NIN_POPUPCLOSE: pointer(TrayPointer::Leave, TrayButton::Left, TrayButtonState::Up); break;
      // Enter or space on the focused icon: the keyboard's left click.
      case NIN_KEYSELECT: pointer(TrayPointer::Click, TrayButton::Left, TrayButtonState::Up); break;
      case WM_CONTEXTMENU:
        show_menu(static_cast<short>(LOWORD(wp)), static_cast<short>(HIWORD(wp)));
        break;
      default: break;
    }
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<NotifyIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    try {
      if (msg == kCallback) {
        self->callback(wp, lp);
        return 0;
      }
      if (msg == WM_COMMAND && HIWORD(wp) == 0) {
        self->choose(LOWORD(wp));
        return 0;
      }
      if (msg == self->taskbar_created_ && msg != 0) {
        self->add();
        return 0;
      }
    } catch (const std::exception& e) {
      // A handler's failure must not unwind through the system's window procedure.
      log_line(std::string("tray handler failed: ") + e.what());
      return 0;
    } catch (...) {
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  TrayIconSpec spec_;
  PopupMenu* menu_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
};

// One COM apartment for the picture decoder on this thread, left again when done.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

}  // namespace

Result<TrayPicture> render_svg(const std::string&, int) {
  // Windows has no SVG reader for a desktop program; the icon comes from the PNG or is drawn.
  return fail("no SVG reader on this system");
}

Result<TrayPicture> decode_png(const unsigned char* data, size_t length, int size) {
  if (!data || length == 0 || length > 0x7FFFFFFF) return fail("cannot read the icon: empty image");
  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.out()));
  if (SUCCEEDED(hr)) hr = factory->CreateStream(stream.out());
  if (SUCCEEDED(hr))
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(length));
  if (SUCCEEDED(hr))
    hr = factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out());
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
  UINT w = 0, h = 0;
  if (SUCCEEDED(hr)) hr = frame->GetSize(&w, &h);
  if (FAILED(hr)) return fail("cannot read the icon: " + win::error_text(static_cast<unsigned long>(hr)));
  if (w != static_cast<UINT>(size) || h != static_cast<UINT>(size))
    return fail("cannot read the icon: unexpected image");
  hr = factory->CreateFormatConverter(converter.out());
  if (SUCCEEDED(hr))
    hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                               WICBitmapPaletteTypeCustom);
  TrayPicture out{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
  if (SUCCEEDED(hr))
    hr = converter->CopyPixels(nullptr, static_cast<UINT>(size) * 4, static_cast<UINT>(out.rgba.size()),
                               out.rgba.data());
  if (FAILED(hr)) return fail("cannot read the icon: " + win::error_text(static_cast<unsigned long>(hr)));
  return out;
}

Result<std::shared_ptr<TrayMenu>> make_tray_menu(const std::vector<TrayMenuEntry>& entries) {
  if (auto s = check_tray_entries(entries); !s) return fail(s.error());
  return std::shared_ptr<TrayMenu>(std::make_shared<PopupMenu>(entries));
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec) {
  if (!spec.menu || !dynamic_cast<PopupMenu*>(spec.menu.get())) return fail("tray icon without a menu");
  auto icon = std::make_unique<NotifyIcon>(std::move(spec));
  if (auto s = icon->start(); !s) return fail(s.error());
  return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace kovrix::platform
