#include "base/http.h"

#include <curl/curl.h>

#include <chrono>

#include "base/raii.h"

namespace kovrix::http {
namespace {

using Clock = std::chrono::steady_clock;

// The read time-out counts from the moment the connection stands (the connect time-out covers the
// part before), and any byte of the answer, head or body, restarts it.
struct Transfer {
  const Request* req;
  Response* res;
  bool connected = false;
  Clock::time_point last_data = Clock::now();
  curl_off_t last_now = -1;
  size_t received = 0;       // body bytes, whether kept in the response or handed to the sink
  bool sink_refused = false;
};

void mark_activity(Transfer& t) { t.last_data = Clock::now(); }

size_t on_header(char*, size_t size, size_t n, void* user) noexcept {
  mark_activity(*static_cast<Transfer*>(user));
  return size * n;
}

int on_connected(void* user, char*, char*, int, int) noexcept {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  mark_activity(*t);
  return CURL_PREREQFUNC_OK;
}

size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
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

}  // namespace

void global_init() { curl_global_init(CURL_GLOBAL_ALL); }

Result<Response> fetch(const Request& req) {
  CurlEasy curl(curl_easy_init());
  if (!curl) return fail("could not create an HTTP client");
  Response res;
  Transfer t{&req, &res};
  CurlSlist headers;
  for (const auto& h : req.headers) headers = slist_append(std::move(headers), h.c_str());

  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  if (req.total_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, req.total_timeout_ms);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(req.body.size()));
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  if (t.sink_refused) return fail("the body could not be stored");
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && res.truncated)) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("operation timed out (no data received)");
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return fail(text);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  char* ct = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) res.content_type = ct;
  return res;
}

}  // namespace kovrix::http
