// The overlay on Windows: the System Media Transport Controls of the main window, reached through
// ISystemMediaTransportControlsInterop. Where the class is not registered (older systems, Wine) the
// program goes on without an overlay; that is said once in the log.
#include <windows.h>
#include <roapi.h>
#include <shlwapi.h>
#include <winstring.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/result.h"
#include "base/windows/wide.h"
#include "core/dispatch.h"
#include "core/events.h"
#include "kovrix_config.h"
#include "os_now_playing/overlay.h"
#include "os_now_playing/windows/smtc_abi.h"

namespace kovrix::osnp {
namespace {

template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** out() {
    reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class HString {
 public:
  explicit HString(const std::wstring& text) {
    if (FAILED(WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &h_))) h_ = nullptr;
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() {
    if (h_) WindowsDeleteString(h_);
  }
  HSTRING get() const { return h_; }

 private:
  HSTRING h_ = nullptr;
};

// "Class not registered (0x80040154)": the system's words and the code as Windows writes it.
std::string hresult_text(HRESULT hr) {
  wchar_t* words = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string text = n && words ? win::narrow(std::wstring(words, n)) : std::string("unknown error");
  if (words) LocalFree(words);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return text + " (" + code + ")";
}

// The main window: the top-level window of this process with the program's title.
HWND find_main_window() {
  std::wstring title = win::widen(config::kWindowTitle);
  HWND found = nullptr;
  while ((found = FindWindowExW(nullptr, found, nullptr, title.c_str())) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(found, &pid);
    if (pid == GetCurrentProcessId()) return found;
  }
  return nullptr;
}

class SmtcOverlay;

// The button-press delegate. The system calls it on a thread of its own; everything it does is
// handed to the main thread.
class ButtonHandler final : public smtc::IButtonPressedHandler {
 public:
  explicit ButtonHandler(SmtcOverlay* overlay) : overlay_(overlay) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, smtc::kIidButtonHandler) ||
        IsEqualGUID(riid, smtc::kIidAgileObject)) {
      *out = static_cast<smtc::IButtonPressedHandler*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(smtc::ISystemMediaTransportControls*,
                                   smtc::ISystemMediaTransportControlsButtonPressedEventArgs* args) override;

 private:
  SmtcOverlay* overlay_;
  std::atomic<ULONG> refs_{1};
};

class SmtcOverlay final : public Overlay {
 public:
  Status start(HWND window) {
    HString class_name(smtc::kControlsClass);
    Com<smtc::ISystemMediaTransportControlsInterop> interop;
    HRESULT hr = RoGetActivationFactory(class_name.get(), smtc::kIidInterop, interop.out_void());
    if (FAILED(hr)) return fail("os now-playing init failed: " + hresult_text(hr));
    hr = interop->GetForWindow(window, smtc::kIidControls, controls_.out_void());
    if (FAILED(hr)) return fail("os now-playing init failed: " + hresult_text(hr));

    hr = attach();
    if (FAILED(hr)) return fail("os now-playing attach failed: " + hresult_text(hr));
    // The picture maker is optional: without it the overlay shows no cover.
    HString refs_class(smtc::kStreamReferenceClass);
    if (FAILED(RoGetActivationFactory(refs_class.get(), smtc::kIidStreamReferenceStatics, pictures_.out_void())))
      pictures_.reset();
    return ok_status();
  }

  void publish(const Track& track) override {
    // The controls were made on the main thread; every call to them is made there.
    run_on_main([this, track] { show(track); });
  }

  void pressed(smtc::Button button) {
    run_on_main([this, button] {
      switch (button) {
        // Play and Pause say which state is wanted (a lock screen pauses every player, and a blind
        // toggle would start a stopped one); the page acts on the station that plays or played last.
        case smtc::Button::Play: emit_event("play-playback"); break;
        case smtc::Button::Pause: emit_event("pause-playback"); break;
        case smtc::Button::Next: emit_event("station-next"); break;
        case smtc::Button::Previous: emit_event("station-prev"); break;
        default: break;  // stop, seeking, record and channels mean nothing to a radio
      }
    });
  }

 private:
  HRESULT attach() {
    HRESULT hr = controls_->put_IsEnabled(true);
    if (SUCCEEDED(hr)) hr = controls_->put_IsPlayEnabled(true);
    if (SUCCEEDED(hr)) hr = controls_->put_IsPauseEnabled(true);
    if (SUCCEEDED(hr)) hr = controls_->put_IsStopEnabled(true);
    if (SUCCEEDED(hr)) hr = controls_->put_IsNextEnabled(true);
    if (SUCCEEDED(hr)) hr = controls_->put_IsPreviousEnabled(true);
    if (SUCCEEDED(hr)) hr = controls_->put_IsFastForwardEnabled(true);
    if (SUCCEEDED(hr)) hr = controls_->put_IsRewindEnabled(true);
    if (SUCCEEDED(hr)) hr = controls_->get_DisplayUpdater(updater_.out());
    if (SUCCEEDED(hr)) hr = updater_->put_Type(smtc::PlaybackType::Music);
    if (FAILED(hr)) return hr;
    auto* handler = new ButtonHandler(this);
    EventRegistrationToken token{};
    hr = controls_->add_ButtonPressed(handler, &token);
    handler->Release();  // the controls hold it from here
    return hr;
  }

  // A stream reference to the picture file behind a file address; null when there is none.
  void picture(const std::string& address, Com<IInspectable>& out) {
    out.reset();
    if (!pictures_ || address.empty()) return;
    wchar_t path[MAX_PATH * 2];
    DWORD len = ARRAYSIZE(path);
    if (FAILED(PathCreateFromUrlW(win::widen(address).c_str(), path, &len, 0))) return;
    Com<IInspectable> stream;
    if (FAILED(CreateRandomAccessStreamOnFile(path, 0 /* read */, smtc::kIidRandomAccessStream, stream.out_void())))
      return;
    (void)pictures_->CreateFromStream(stream.get(), out.out());
  }

  // Failures of single steps are ignored: the overlay shows what it could take.
  void show(const Track& track) {
    Com<smtc::IMusicDisplayProperties> music;
    if (SUCCEEDED(updater_->put_Type(smtc::PlaybackType::Music)) && SUCCEEDED(updater_->get_MusicProperties(music.out()))) {
      HString title(win::widen(track.title)), artist(win::widen(track.artist)), album(win::widen(track.album));
      (void)music->put_Title(title.get());
      (void)music->put_Artist(artist.get());
      Com<smtc::IMusicDisplayProperties2> music2;
      if (SUCCEEDED(music->QueryInterface(smtc::kIidMusicProperties2, music2.out_void())))
        (void)music2->put_AlbumTitle(album.get());
    }
    Com<IInspectable> thumbnail;
    if (track.art_url) picture(*track.art_url, thumbnail);
    (void)updater_->put_Thumbnail(thumbnail.get());
    (void)updater_->Update();
    (void)controls_->put_PlaybackStatus(track.playing ? smtc::PlaybackStatus::Playing : smtc::PlaybackStatus::Stopped);
  }

  Com<smtc::ISystemMediaTransportControls> controls_;
  Com<smtc::ISystemMediaTransportControlsDisplayUpdater> updater_;
  Com<smtc::IRandomAccessStreamReferenceStatics> pictures_;
};

HRESULT STDMETHODCALLTYPE ButtonHandler::Invoke(smtc::ISystemMediaTransportControls*,
                                                smtc::ISystemMediaTransportControlsButtonPressedEventArgs* args) {
  smtc::Button button{};
  if (!args || FAILED(args->get_Button(&button))) return S_OK;
  try {
    overlay_->pressed(button);
  } catch (...) {
    // Nothing may unwind into the system.
  }
  return S_OK;
}

}  // namespace

Overlay* start_system_overlay(std::function<void()>) {
  // One attempt per process: a missing class stays missing, and the log says so once.
  static bool tried = false;
  static Overlay* overlay = nullptr;
  if (tried) return overlay;
  tried = true;
  // The main thread is in the web view's single-threaded apartment already; this only makes sure.
  HRESULT init = RoInitialize(RO_INIT_SINGLETHREADED);
  (void)init;
  auto* made = new SmtcOverlay;
  if (auto s = made->start(find_main_window()); !s) {
    log_line(s.error());
    delete made;
    return nullptr;
  }
  overlay = made;
  return overlay;
}

}  // namespace kovrix::osnp
