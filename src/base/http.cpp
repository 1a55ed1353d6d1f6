/*
 * Loads libcurl at run time and makes blocking HTTP requests through it. fetch either lets libcurl
 * follow redirects or follows them itself, one fetch_once per hop, to hold them to the first
 * address's origin. fetch_once shares a Transfer on its stack with the callbacks, which libcurl
 * runs inside easy_perform to collect the body, apply the size cap and watch for silence. What
 * they record then decides how libcurl's result code is read.
 */
#include "base/http.h"

#include <dlfcn.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/curl_library.h"
#include "base/log.h"
#include "base/raii.h"

namespace kovrix {
namespace curl {
namespace {

template <typename F>
bool find(void* lib, const char* name, F*& out) {
  out = reinterpret_cast<F*>(dlsym(lib, name));
  return out != nullptr;
}

std::optional<Library> open_library() {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    log_line(std::string("HTTP library not loaded: ") + (why ? why : "no reason given"));
    return std::nullopt;
  }
  Library l{};
  CURLcode (*global_init)(long) = nullptr;
  bool all = find(lib, "curl_global_init", global_init) && find(lib, "curl_easy_init", l.easy_init) &&
             find(lib, "curl_easy_setopt", l.easy_setopt) && find(lib, "curl_easy_perform", l.easy_perform) &&
             find(lib, "curl_easy_getinfo", l.easy_getinfo) && find(lib, "curl_easy_cleanup", l.easy_cleanup) &&
             find(lib, "curl_easy_strerror", l.easy_strerror) && find(lib, "curl_slist_append", l.slist_append) &&
             find(lib, "curl_slist_free_all", l.slist_free_all) && find(lib, "curl_url", l.url) &&
             find(lib, "curl_url_set", l.url_set) && find(lib, "curl_url_get", l.url_get) &&
             find(lib, "curl_url_cleanup", l.url_cleanup) && find(lib, "curl_free", l.free);
  if (!all) {
    log_line("HTTP library not loaded: libcurl.so.4 lacks a function this program calls");
    return std::nullopt;
  }
  // Must succeed before any handle is made; the static in library() ensures it runs once.
  if (global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    log_line("HTTP library not loaded: its initialisation failed");
    return std::nullopt;
  }
  return l;  // open for the life of the process
}

}  // namespace

const Library* library() {
  // A failed load is kept as well, so later calls get null at once, without another try or log
  // line.
  static const std::optional<Library> opened = open_library();  // once, whichever thread asks first
  return opened ? &*opened : nullptr;
}

}  // namespace curl

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// The read time-out counts from the moment the connection stands (the connect time-out covers the
// part before), and any byte of the answer, head or body, restarts it.
constexpr long kMaxRedirects = 5;

struct Transfer {
  const Request* req;
  Response* res;
  bool connected = false;
  bool head_done = false;  // the head of the answer now arriving is complete
  Clock::time_point last_data = Clock::now();
  // Starts below any real count, so the first progress call counts as a change.
  curl_off_t last_now = -1;
  size_t received = 0;       // body bytes, whether kept in the response or handed to the sink
  bool sink_refused = false;
};

void mark_activity(Transfer& t) { t.last_data = Clock::now(); }

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  mark_activity(*t);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") t->head_done = false;  // an interim answer or a redirect's
  if (line == "\r\n" || line == "\n") t->head_done = true;
  return size * n;
}

// libcurl calls this once the connection is up, TLS included, and before it sends the request;
// from here on_progress counts idle time.
int on_connected(void* user, char*, char*, int, int) noexcept {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  mark_activity(*t);
  return CURL_PREREQFUNC_OK;
}

// Returning anything but len makes libcurl stop with CURLE_WRITE_ERROR; the flags set here tell
// fetch_once why. An exception from the sink would end the program, as noexcept lets none through
// into libcurl.
size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // The test keeps the unsigned subtraction from wrapping. With max_body 100 and 90 bytes
  // received, a piece of 25 finds room for 10: those 10 are kept and the transfer is cut. A piece
  // of exactly 10 is not cut; only a further byte marks the answer truncated.
  size_t room = t->req->max_body > t->received ? t->req->max_body - t->received : 0;
  bool cut = len > room;
  std::string_view piece(data, cut ? room : len);
  t->received += piece.size();
  if (t->req->body_sink) {
    if (!piece.empty() && !t->req->body_sink(piece)) {
      t->sink_refused = true;
      return 0;
    }
  } else {
    t->res->body.append(piece);
  }
  if (cut) {
    t->res->truncated = true;
    return 0;  // stop: the cap was reached
  }
  return len;
}

// libcurl calls this even while nothing arrives, so a silent connection is noticed. A non-zero
// return aborts with CURLE_ABORTED_BY_CALLBACK. With a read time-out of 30000 ms, 30000 idle is
// still allowed and 30001 aborts.
int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) noexcept {
  auto* t = static_cast<Transfer*>(user);
  auto at = Clock::now();
  if (now != t->last_now) {
    t->last_now = now;
    t->last_data = at;
    return 0;
  }
  if (!t->connected) return 0;
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(at - t->last_data).count();
  return idle > t->req->read_timeout_ms ? 1 : 0;
}

// Our text for a time limit that ended the request; libcurl's would count body bytes only, and call
// a head that trickled in for seconds "0 bytes received".
std::string timed_out(CURLcode rc, const Transfer& t) {
  if (rc == CURLE_ABORTED_BY_CALLBACK)
    return "operation timed out: no data for " + std::to_string(t.req->read_timeout_ms) + " ms";
  const std::string limit = std::to_string(t.req->total_timeout_ms) + " ms";
  if (!t.head_done) return "operation timed out: the response head was not complete within " + limit;
  return "operation timed out: the answer was not complete within " + limit;
}

// Scheme, host and port of an absolute address, the host in lower case; empty when it is none.
std::string origin_of(const std::string& url) {
  CurlUrl u(curl::url());
  if (!u || curl::url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string origin;
  // CURLU_DEFAULT_PORT fills in the scheme's port when the address has none, so an http address
  // with :80 and one without it both give http|host|80|.
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl::url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || !text) return {};
    CurlText owned(text);
    origin += owned.get();
    origin += '|';
  }
  for (char& ch : origin)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return origin;
}

// One request to url. With follow false a redirect is not followed: its target goes to *redirect.
Result<Response> fetch_once(const Request& req, const std::string& url, bool follow, std::string* redirect) {
  CurlEasy curl(curl::easy_init());
  if (!curl) return fail("could not create an HTTP client");
  Response res;
  Transfer t{&req, &res};
  CurlSlist headers;
  // libcurl does not copy the list, so headers must outlive easy_perform.
  for (const auto& h : req.headers) headers = slist_append(std::move(headers), h.c_str());

  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl::easy_setopt(c, CURLOPT_URL, url.c_str());
  curl::easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl::easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl::easy_setopt(c, CURLOPT_PROXY, "");
  curl::easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl::easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl::easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which do not mix with several threads.
  curl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl::easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl::easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl::easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl::easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  if (req.total_timeout_ms > 0) curl::easy_setopt(c, CURLOPT_TIMEOUT_MS, req.total_timeout_ms);
  curl::easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl::easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl::easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl::easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
  curl::easy_setopt(c, CURLOPT_PREREQDATA, &t);
  // Progress calls are off by default; without this on_progress would not run and the read
  // time-out would never fire.
  curl::easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl::easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl::easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (req.method == "POST") {
    curl::easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so req.body must stay unchanged during the
    // request; the explicit size lets a body contain zero bytes.
    curl::easy_setopt(c, CURLOPT_POSTFIELDS, req.body.c_str());
    curl::easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body.size()));
  } else if (req.method == "HEAD") {
    curl::easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    curl::easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = curl::easy_perform(c);
  // Checked before rc, to give a refusal its own text instead of libcurl's write error.
  if (t.sink_refused) return fail("the body could not be stored");
  // A body cut at max_body still counts as a success, with truncated set for the caller.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && res.truncated)) {
    if (rc == CURLE_ABORTED_BY_CALLBACK || (rc == CURLE_OPERATION_TIMEDOUT && t.connected))
      return fail(timed_out(rc, t));
    std::string text = errbuf[0] ? errbuf : curl::easy_strerror(rc);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return fail(text);
  }
  curl::easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  char* ct = nullptr;
  if (curl::easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) res.content_type = ct;
  char* location = nullptr;
  // libcurl gives the target as an absolute address. A 3xx answer without one, such as a plain
  // 304, leaves *redirect empty and is returned as it stands.
  if (redirect && res.status >= 300 && res.status <= 399 &&
      curl::easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    *redirect = location;
  return res;
}

}  // namespace

Result<Response> fetch(const Request& req) {
  if (!req.same_origin_redirects) return fetch_once(req, req.url, true, nullptr);
  const std::string origin = origin_of(req.url);
  std::string url = req.url;
  // hop counts the redirects already followed: 0 to 5 gives at most six requests, and a redirect
  // in the sixth answer is an error.
  for (long hop = 0;; ++hop) {
    std::string next;
    auto res = fetch_once(req, url, false, &next);
    if (!res || next.empty()) return res;
    if (hop == kMaxRedirects) return fail("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    // Compared with the first address, not the previous hop. A move from http to https on the same
    // host is refused, since the scheme differs.
    if (origin.empty() || origin_of(next) != origin) return fail("redirect to another origin refused: " + next);
    url = std::move(next);
  }
}

}  // namespace http
}  // namespace kovrix
