// WebView2 hosting without Microsoft's helper libraries: the completion handlers, the event
// handlers and the environment options are small COM objects of our own.
#include "shell/windows/webview_window.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <functional>

#include "base/log.h"
#include "base/windows/wide.h"
#include "core/events.h"
#include "kovrix_config.h"
#include "shell/windows/message_bridge.h"
#include "shell/windows/page_response.h"
#include "shell/windows/webview2.h"
#include "shell/windows/win32_window.h"

namespace kovrix::shell {
namespace {

constexpr const wchar_t* kWindowClass = L"KOVRIX.main";

// Owns one COM reference and releases it at the end. There are two ways in: take() adds a
// reference to a borrowed pointer, and writing p directly adopts a reference that was already
// handed over. Copying is barred, since a copied pointer would be released twice.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  void take(T* raw) {
    // The new reference is added before the old one is dropped, so taking the pointer already held
    // cannot destroy the object in between.
    if (raw) raw->AddRef();
    if (p) p->Release();
    p = raw;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// One COM object answering one interface I (plus IUnknown) whose Invoke calls fn.
template <class I, class... Args>
class Handler final : public I {
 public:
  // A new handler starts with one reference, its creator's. The creator passes it to the runtime,
  // which adds its own, and then calls Release; whatever fn captured is freed with the last
  // reference.
  Handler(const GUID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      // An exception must not pass through the runtime's frames, so it ends here as a failure
      // code.
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  GUID iid_;
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Copies text into memory the runtime frees with CoTaskMemFree.
HRESULT co_string(const wchar_t* text, LPWSTR* out) {
  // The terminating null is copied too: "abc" needs (3 + 1) * 2 = 8 bytes.
  size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  memcpy(*out, text, bytes);
  return S_OK;
}

// The environment options: media may start without a user gesture (the page resumes the last
// station at start); everything else as the runtime's defaults.
class Options final : public ICoreWebView2EnvironmentOptions {
 public:
  // Answers for the options interface and IUnknown; a newer options interface is refused with
  // E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, webview2::kIidEnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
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
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_string(arguments_.c_str(), value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // A null is stored as empty text, since a std::wstring cannot be assigned from a null pointer.
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return co_string(language_.c_str(), value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_string(version_.c_str(), value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = sso_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    sso_ = allow;
    return S_OK;
  }

 private:
  // Starts at the creator's reference, as in Handler; open_webview_window releases it after the
  // create call.
  std::atomic<ULONG> refs_{1};
  std::wstring arguments_ = L"--autoplay-policy=no-user-gesture-required";
  std::wstring language_;
  std::wstring version_;
  BOOL sso_ = FALSE;
};

// The runtime's own entry point, used when no loader DLL sits beside the program.
using CreateFromRuntime = HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_type,
                                                  PCWSTR user_data_folder, IUnknown* options,
                                                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// Returns empty text when the folder cannot be found; the caller then passes null, which leaves
// the choice of folder to the runtime.
std::wstring user_data_folder() {
  wchar_t* base = nullptr;
  std::wstring out;
  if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base) == S_OK) out = std::wstring(base) + L"\\KOVRIX\\WebView2";
  CoTaskMemFree(base);
  return out;
}

}  // namespace

// The main window and the view inside it, built in stages: the window handle first, then
// environment, controller and view as the runtime calls back. Until the last stage post_to_page
// drops its text and resize does nothing. It must be owned by a shared_ptr, because the callbacks
// call shared_from_this to keep it alive.
class WebViewWindow final : public MessagePort, public std::enable_shared_from_this<WebViewWindow> {
 public:
  // The bridge is given *this before construction has finished, which works because its
  // constructor just stores the address.
  WebViewWindow(HWND hwnd, CallHandler on_call) : hwnd_(hwnd), frame_(hwnd), bridge_(*this, std::move(on_call)) {
    frame_.on_moved([this](PointI p) { bridge_.deliver_event(kWindowMovedEvent, Json{{"x", p.x}, {"y", p.y}}.dump()); });
  }

  Win32Window& frame() { return frame_; }

  void post_to_page(const std::string& text) override {
    // The text is already a JSON object, so the page receives it parsed, with its id or event name
    // as fields.
    if (view_) view_->PostWebMessageAsJson(win::widen(text).c_str());
  }

  void resize() {
    // WM_SIZE can arrive before the controller does; on_controller calls resize itself to catch
    // up.
    if (!controller_) return;
    RECT r;
    GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
  }

  // Second stage of the start. A failure here can no longer reach the caller of
  // open_webview_window, which has returned or will return by the create call's own result, so it
  // is logged.
  HRESULT on_environment(HRESULT error, ICoreWebView2Environment* env) {
    if (FAILED(error) || !env) {
      log_line("WebView2 environment failed (HRESULT " + std::to_string(static_cast<long>(error)) + ")");
      return S_OK;
    }
    // The runtime lends env for this call; take() adds the reference that on_resource relies on
    // later.
    environment_.take(env);
    auto self = shared_from_this();
    auto* done = new Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                             ICoreWebView2Controller*>(
        webview2::kIidControllerCompleted,
        [self](HRESULT e, ICoreWebView2Controller* c) { return self->on_controller(e, c); });
    HRESULT hr = env->CreateCoreWebView2Controller(hwnd_, done);
    // Drops the creator's reference. If the call failed and the runtime kept none, this frees the
    // handler and the window reference it captured.
    done->Release();
    return hr;
  }

  // Last stage: fetches the view, connects script, requests and messages to it, and then loads the
  // page.
  HRESULT on_controller(HRESULT error, ICoreWebView2Controller* controller) {
    if (FAILED(error) || !controller) {
      log_line("WebView2 controller failed (HRESULT " + std::to_string(static_cast<long>(error)) + ")");
      return S_OK;
    }
    controller_.take(controller);
    ICoreWebView2* raw = nullptr;
    controller->get_CoreWebView2(&raw);
    // take() would add a second reference here that nothing releases.
    view_.p = raw;  // get_ hands over a reference
    if (!view_) return E_FAIL;
    resize();

    auto self = shared_from_this();
    view_->AddScriptToExecuteOnDocumentCreated(win::widen(kMessageBridgeScript).c_str(), nullptr);

    std::wstring filter = win::widen(std::string(kPageOrigin) + "/*");
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto* resources = new Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>(
        webview2::kIidWebResourceRequestedHandler,
        [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return self->on_resource(args); });
    // The handler holds a shared_ptr to this window, so the window stays alive for as long as the
    // view holds the handler.
    view_->add_WebResourceRequested(resources, &resource_token_);
    resources->Release();

    auto* messages = new Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>(
        webview2::kIidWebMessageReceivedHandler,
        [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          LPWSTR text = nullptr;
          // Only text messages are calls; anything else is not from the bridge script.
          if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) self->bridge_.receive(win::narrow(text));
          // Reached with null when the message was not text, which CoTaskMemFree accepts.
          CoTaskMemFree(text);
          return S_OK;
        });
    view_->add_WebMessageReceived(messages, &message_token_);
    messages->Release();

    // The sink is kept outside this object, so it holds a weak reference: an event that comes
    // after the window has gone is dropped and does not keep the window alive.
    set_event_sink([weak = std::weak_ptr<WebViewWindow>(self)](const std::string& name, const std::string& payload) {
      if (auto window = weak.lock()) window->bridge_.deliver_event(name, payload);
    });
    // This has to come last. The script, the filter and both handlers must be in place first, or
    // the page would load without its bridge and its own request would go to the network.
    view_->Navigate(win::widen(std::string(kPageOrigin) + "/index.html").c_str());
    return S_OK;
  }

  // The embedded page, sent as stored (brotli) with its encoding named.
  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ICoreWebView2WebResourceRequest* request = nullptr;
    // Returning without put_Response leaves the request to the engine.
    if (FAILED(args->get_Request(&request)) || !request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    request->Release();
    std::string url = uri ? win::narrow(uri) : "";
    CoTaskMemFree(uri);
    auto answer = page_response(url);
    if (!answer) return S_OK;
    // The stream gets its own copy of the bytes. A 404 answer has a null body of size 0, which
    // makes an empty stream.
    IStream* body = SHCreateMemStream(answer->body, static_cast<UINT>(answer->size));
    IUnknown* response = nullptr;
    // environment_ is set by now: the handler that leads here is registered in on_controller,
    // which runs after on_environment.
    HRESULT hr = environment_->CreateWebResourceResponse(body, answer->status, win::widen(answer->reason).c_str(),
                                                         win::widen(answer->headers).c_str(), &response);
    if (body) body->Release();
    if (SUCCEEDED(hr) && response) {
      args->put_Response(response);
      // The arguments keep their own reference to the response, so ours is dropped here.
      response->Release();
    }
    return S_OK;
  }

  HWND hwnd_;
  Win32Window frame_;
  MessageBridge bridge_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  // Members are destroyed from the last to the first, so the view is released before its
  // controller and environment, and the bridge is cut after all three.
  ComPtr<ICoreWebView2> view_;
  EventRegistrationToken resource_token_{}, message_token_{};
};

namespace {

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null while CreateWindowExW is still running, since it sends messages before the pointer is
  // stored. The cases below that use window therefore test it first.
  auto* window = reinterpret_cast<WebViewWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_SIZE:
      if (window) window->resize();
      return 0;
    case WM_GETMINMAXINFO:
      if (!window) break;
      window->frame().fill_min_max(*reinterpret_cast<MINMAXINFO*>(lp));
      return 0;
    case WM_MOVE:
      if (window) window->frame().note_moved();
      return 0;
    case WM_ERASEBKGND: {
      if (!window) break;
      RECT r;
      GetClientRect(hwnd, &r);
      // The brush is made afresh for each erase, so a changed background colour shows at the next
      // one. It is a GDI object and has to be deleted, or every erase would leak one.
      HBRUSH brush = CreateSolidBrush(window->frame().background());
      FillRect(reinterpret_cast<HDC>(wp), &r, brush);
      DeleteObject(brush);
      // Nonzero tells Windows that the background is already painted.
      return 1;
    }
    case WM_CLOSE:
      // Every close request (Alt+F4, the taskbar's Close) is vetoed; the page decides what follows.
      emit_event("ask-quit");
      return 0;
    case WM_DESTROY:
      // The sink goes first, so later events are not sent to a page whose window is being
      // destroyed; then the message loop is told to end.
      set_event_sink(nullptr);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_frameless_window() {
  // Zeroed, so the class has no background brush and erasing is left to WM_ERASEBKGND above.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
  int w = config::kWindowWidth, h = config::kWindowHeight;
  // Centres the window on the primary screen: a 1000 pixel wide window on a 1920 pixel screen gets
  // x = (1920 - 1000) / 2 = 460.
  int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  // No caption or border: the page draws its own title bar.
  return CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, win::widen(config::kWindowTitle).c_str(),
                         WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX | WS_SYSMENU, x, y, w, h, nullptr, nullptr,
                         wc.hInstance, nullptr);
}

}  // namespace

// First stage of the start. Success means that the window exists and creation of the environment
// has begun; the view itself comes later, through the message loop, so the caller must run one on
// this thread.
Result<std::shared_ptr<WebViewWindow>> open_webview_window(const WebView2Runtime& runtime, CallHandler on_call) {
  // The library is not unloaded here, even on failure; on success the objects it creates run its
  // code.
  HMODULE dll = LoadLibraryW(runtime.dll.c_str());
  if (!dll) return fail("cannot load " + win::narrow(runtime.dll) + ": " + win::error_text(GetLastError()));
  HWND hwnd = make_frameless_window();
  if (!hwnd) return fail("cannot make the main window: " + win::error_text(GetLastError()));
  auto window = std::make_shared<WebViewWindow>(hwnd, std::move(on_call));
  // A plain pointer that owns nothing: whoever holds the returned shared_ptr must keep it while
  // the window handle can still receive messages.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));

  // The captured shared_ptr keeps the window alive until the runtime has called back and let go of
  // the handler.
  auto* done = new Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                           ICoreWebView2Environment*>(
      webview2::kIidEnvironmentCompleted,
      [window](HRESULT e, ICoreWebView2Environment* env) { return window->on_environment(e, env); });
  auto* options = new Options();
  std::wstring data = user_data_folder();
  // Stays a failure when the DLL lacks the entry point, so that case is reported below as HRESULT
  // -2147467259.
  HRESULT hr = E_FAIL;
  if (runtime.kind == WebView2Runtime::Kind::Loader) {
    auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create) hr = create(nullptr, data.empty() ? nullptr : data.c_str(), options, done);
  } else {
    auto create = reinterpret_cast<CreateFromRuntime>(
        reinterpret_cast<void*>(GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (create) hr = create(true, 0, data.empty() ? nullptr : data.c_str(), options, done);
  }
  options->Release();
  done->Release();
  if (FAILED(hr)) {
    // Done while the shared_ptr is still held, because DestroyWindow sends messages that reach the
    // object through the stored pointer.
    DestroyWindow(hwnd);
    return fail("WebView2 could not start (HRESULT " + std::to_string(static_cast<long>(hr)) + ")");
  }
  // Shown before the page has loaded; until the view covers it, WM_ERASEBKGND fills it with the
  // background colour.
  ShowWindow(hwnd, SW_SHOW);
  return window;
}

// The reference points into the given object and is good for as long as that object lives.
Window& window_of(WebViewWindow& window) { return window.frame(); }

}  // namespace kovrix::shell
