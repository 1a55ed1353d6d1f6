/*
 * Runs a blocking HTTP request: send splits the address, opens session, connection and request in
 * turn, and waits for the head of the answer. The resulting Exchange then serves status_of,
 * header_of and repeated read_some calls. Both send and read_some arm the watchdog before blocking
 * and disarm it afterwards; its thread closes the request when the deadline passes, which makes
 * the blocked call fail. They therefore ask fired() before looking at the call's own result. A
 * watchdog that has fired stays fired.
 */
#include "base/windows/winhttp.h"

#include "base/windows/wide.h"

namespace kovrix::winhttp {

using win::narrow;
using win::widen;

namespace {

constexpr DWORD kMaxRedirects = 5;

// WinHttpSetTimeouts takes 0 as no limit, whereas Watchdog::arm takes ms <= 0 as a deadline
// already due.
DWORD clamp_ms(long ms) { return ms <= 0 ? 0 : static_cast<DWORD>(ms); }

}  // namespace

std::string error_text(DWORD err) {
  if (err == ERROR_WINHTTP_TIMEOUT) return "operation timed out (WinHTTP error " + std::to_string(err) + ")";
  wchar_t* text = nullptr;
  // WinHTTP's messages live in winhttp.dll's own table, so that module is searched first, then the
  // system's.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), err, 0, reinterpret_cast<wchar_t*>(&text), 0,
                           nullptr);
  std::string words;
  if (n && text) {
    words = narrow(std::wstring_view(text, n));
    // The full stop goes too, since the number in brackets follows the words.
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.'))
      words.pop_back();
  }
  if (text) LocalFree(text);
  if (words.empty()) words = "HTTP request failed";
  return words + " (WinHTTP error " + std::to_string(err) + ")";
}

Watchdog::Watchdog(Handle& request) : request_(request) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      if (!deadline_) {
        // No deadline: sleep until arm or the destructor notifies.
        cv_.wait(lock);
        continue;
      }
      // A timed-out wait is not proof enough: arm or disarm may have changed deadline_ before the
      // lock was regained. If arm sets a new 500 ms limit just as the old one ends, the clock test
      // fails and the loop waits again.
      if (cv_.wait_until(lock, *deadline_) == std::cv_status::timeout && deadline_ &&
          std::chrono::steady_clock::now() >= *deadline_) {
        // Closing the handle ends the call waiting on it with a failure.
        fired_ = true;
        // Left in place, the past deadline would make the next pass close the handle again.
        deadline_.reset();
        WinHttpCloseHandle(request_.get());
      }
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so the thread cannot miss it between testing stop_ and starting to wait.
    stop_ = true;
  }
  cv_.notify_all();
  // Once joined, no thread is left to change fired_, so it is read without the lock.
  thread_.join();
  if (fired_) (void)request_.release();
}

void Watchdog::arm(long ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (fired_) return;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms <= 0 ? 0 : ms);
  }
  cv_.notify_all();
}

// Needs no notify: a thread waking at the old time finds deadline_ empty and returns to the
// untimed wait.
void Watchdog::disarm() {
  std::lock_guard<std::mutex> lock(mu_);
  deadline_.reset();
}

bool Watchdog::fired() {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

Result<Exchange> send(const Opening& o) {
  std::wstring url = widen(o.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into url instead of a copy. The parts
  // are not terminated, so the strings below are built from pointer and length while url is alive.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return fail("bad address: " + o.url);
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return fail("unsupported scheme: " + o.url);
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The extra part is the query: "/a?b=1" arrives as "/a" and "?b=1" and is joined again here.
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Exchange x;
  x.session.reset(WinHttpOpen(L"KOVRIX-Desktop/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  if (!x.session) return fail(error_text(GetLastError()));
  WinHttpSetTimeouts(x.session.get(), static_cast<int>(clamp_ms(o.connect_timeout_ms)),
                     static_cast<int>(clamp_ms(o.connect_timeout_ms)), static_cast<int>(clamp_ms(o.read_timeout_ms)),
                     static_cast<int>(clamp_ms(o.read_timeout_ms)));
  x.connection.reset(WinHttpConnect(x.session.get(), host.c_str(), parts.nPort, 0));
  if (!x.connection) return fail(error_text(GetLastError()));
  std::wstring method = widen(o.method);
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  x.request.reset(WinHttpOpenRequest(x.connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!x.request) return fail(error_text(GetLastError()));
  DWORD redirects = kMaxRedirects;
  WinHttpSetOption(x.request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  if (!o.follow_redirects) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(x.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  }
  DWORD no_reuse = WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(x.request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_reuse, sizeof no_reuse);
  for (const std::string& h : o.headers) {
    std::wstring line = widen(h);
    // Add with replace means a later header of the same name overwrites the earlier one.
    if (!WinHttpAddRequestHeaders(x.request.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return fail("bad request header: " + h);
  }
  x.watchdog = std::make_unique<Watchdog>(x.request);
  void* body = o.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(o.body.data());
  auto size = static_cast<DWORD>(o.body.size());
  // The connect time-out covers reaching the peer; the read time-out, waiting for its answer.
  x.watchdog->arm(o.connect_timeout_ms + o.read_timeout_ms);
  bool sent = WinHttpSendRequest(x.request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size, 0) &&
              WinHttpReceiveResponse(x.request.get(), nullptr);
  // Saved at once, because the calls below may overwrite the thread's last error.
  DWORD err = GetLastError();
  x.watchdog->disarm();
  // Tested before sent: the closed handle yields some other error code, and even a call that just
  // succeeded has lost its request.
  if (x.watchdog->fired()) return fail(error_text(ERROR_WINHTTP_TIMEOUT));
  if (!sent) return fail(error_text(err));
  return x;
}

// Gives 0 when no status can be read.
long status_of(HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return 0;
  return static_cast<long>(status);
}

std::optional<std::string> header_of(HINTERNET request, DWORD query) {
  DWORD size = 0;
  // Sizes are in bytes. For "text/html" this call fails with 20, terminator included, so value
  // gets 10 characters; the second call reports 18 and the resize leaves 9.
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return narrow(value);
}

Result<size_t> read_some(Exchange& x, char* buf, size_t size, long wait_ms) {
  // The limit is per call, so a long body may take longer in total as long as each read stays
  // within wait_ms.
  x.watchdog->arm(wait_ms);
  DWORD available = 0, got = 0;
  bool read = WinHttpQueryDataAvailable(x.request.get(), &available) &&
              (available == 0 ||
               WinHttpReadData(x.request.get(), buf, available < size ? available : static_cast<DWORD>(size), &got));
  DWORD err = GetLastError();
  x.watchdog->disarm();
  if (x.watchdog->fired()) return fail(error_text(ERROR_WINHTTP_TIMEOUT));
  if (!read) return fail(error_text(err));
  return static_cast<size_t>(got);
}

}  // namespace kovrix::winhttp
