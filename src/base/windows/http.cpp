// HTTP requests over WinHTTP. The read time-out bounds each wait for the next bytes; the total
// time-out is kept by shortening that wait to what is left of it. The request runs on a thread of
// its own while the caller keeps the same limits: under Wine neither WinHTTP's receive time-out nor
// closing the request wakes a call blocked on a silent peer, and the caller must get its answer on
// time all the same. A request given up that way hands nothing more to the caller's body sink.
#include "base/http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/windows/wide.h"
#include "base/windows/winhttp.h"

namespace kovrix::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kReadChunk = 16384;
constexpr long kMaxRedirects = 5;
// How much later than its own limits the caller stops waiting for the request's thread: the
// thread's own time-out, with its precise words, comes first wherever WinHTTP keeps it.
constexpr long kBackstopGraceMs = 1000;

// scheme|host|port, lower case; empty for an address WinHTTP cannot read.
std::string origin_of(const std::string& url) {
  std::wstring wide = win::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return {};
  std::string origin = win::narrow(std::wstring(parts.lpszScheme, parts.dwSchemeLength)) + '|' +
                       win::narrow(std::wstring(parts.lpszHostName, parts.dwHostNameLength)) + '|' +
                       std::to_string(parts.nPort);
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return origin;
}

// Where a redirect points, as an absolute address (a Location may name only the path).
std::string resolve(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  size_t scheme_end = base.find("://");
  if (scheme_end == std::string::npos) return location;
  size_t path_start = base.find('/', scheme_end + 3);
  std::string root = base.substr(0, path_start);
  if (!location.empty() && location[0] == '/') return root + location;
  std::string dir = path_start == std::string::npos ? root + "/" : base.substr(0, base.rfind('/') + 1);
  return dir + location;
}

// What the request's thread tells the caller: that bytes came (each arrival restarts the read
// time-out), and its answer. `abandoned`: the caller stopped waiting.
struct Run {
  std::mutex mu;
  std::condition_variable cv;
  Clock::time_point last_activity = Clock::now();
  bool abandoned = false;
  std::optional<Result<Response>> result;

  void touch() {
    std::lock_guard<std::mutex> lock(mu);
    last_activity = Clock::now();
    cv.notify_all();
  }
};

// One request to url on the calling thread. With follow false a redirect is not followed: its
// target goes to *redirect.
Result<Response> fetch_once(const Request& req, const std::string& url, bool follow, std::string* redirect,
                            Run& run, const Clock::time_point start) {
  auto left_ms = [&]() -> long {
    long read = req.read_timeout_ms;
    if (req.total_timeout_ms <= 0) return read;
    auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    long left = req.total_timeout_ms - static_cast<long>(spent);
    return left < read ? left : read;
  };
  auto timed_out = [&] {
    return fail("operation timed out after " + std::to_string(req.total_timeout_ms) + " ms");
  };

  winhttp::Opening o;
  o.url = url;
  o.method = req.method;
  o.headers = req.headers;
  o.follow_redirects = follow;
  if (req.method == "POST") o.body = req.body;
  o.connect_timeout_ms = req.total_timeout_ms > 0 && req.total_timeout_ms < req.connect_timeout_ms
                             ? req.total_timeout_ms
                             : req.connect_timeout_ms;
  o.read_timeout_ms = left_ms();
  auto x = winhttp::send(o);
  if (!x) return fail(x.error());
  run.touch();

  HINTERNET r = x->request.get();
  Response res;
  res.status = winhttp::status_of(r);
  res.content_type = winhttp::header_of(r, WINHTTP_QUERY_CONTENT_TYPE).value_or("");
  if (redirect && res.status >= 300 && res.status <= 399) {
    if (auto location = winhttp::header_of(r, WINHTTP_QUERY_LOCATION)) {
      *redirect = resolve(url, *location);
      return res;
    }
  }
  if (req.method == "HEAD") return res;
  std::string chunk(kReadChunk, '\0');
  size_t received = 0;
  for (;;) {
    long wait = left_ms();
    if (wait <= 0) return timed_out();
    auto n = winhttp::read_some(*x, chunk.data(), chunk.size(), wait);
    if (!n) {
      if (req.total_timeout_ms > 0 && left_ms() <= 0) return timed_out();
      return fail(n.error());
    }
    if (*n == 0) break;
    run.touch();
    size_t room = req.max_body - received;
    bool cut = *n > room;
    std::string_view piece(chunk.data(), cut ? room : *n);
    received += piece.size();
    if (req.body_sink) {
      if (!piece.empty() && !req.body_sink(piece)) return fail("the body could not be stored");
    } else {
      res.body.append(piece);
    }
    if (cut) {
      res.truncated = true;
      break;
    }
  }
  return res;
}

Result<Response> fetch_following(const Request& req, Run& run) {
  const auto start = Clock::now();
  if (!req.same_origin_redirects) return fetch_once(req, req.url, true, nullptr, run, start);
  const std::string origin = origin_of(req.url);
  std::string url = req.url;
  for (long hop = 0;; ++hop) {
    std::string next;
    auto res = fetch_once(req, url, false, &next, run, start);
    if (!res || next.empty()) return res;
    if (hop == kMaxRedirects) return fail("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    if (origin.empty() || origin_of(next) != origin) return fail("redirect to another origin refused: " + next);
    url = std::move(next);
  }
}

}  // namespace

Result<Response> fetch(const Request& req) {
  auto run = std::make_shared<Run>();
  const auto start = run->last_activity;
  Request own = req;
  // The sink is the caller's: it is called only while the caller still waits.
  if (req.body_sink) {
    own.body_sink = [run, sink = req.body_sink](std::string_view piece) {
      std::lock_guard<std::mutex> lock(run->mu);
      return !run->abandoned && sink(piece);
    };
  }
  std::thread([run, own = std::move(own)] {
    auto result = fetch_following(own, *run);
    std::lock_guard<std::mutex> lock(run->mu);
    run->result = std::move(result);
    run->cv.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(run->mu);
  bool connected = false;
  for (;;) {
    if (run->result) return std::move(*run->result);
    connected = connected || run->last_activity != start;
    long silence = req.read_timeout_ms + (connected ? 0 : req.connect_timeout_ms) + kBackstopGraceMs;
    auto deadline = run->last_activity + milliseconds(silence);
    if (req.total_timeout_ms > 0) deadline = std::min(deadline, start + milliseconds(req.total_timeout_ms + kBackstopGraceMs));
    run->cv.wait_until(lock, deadline);
    if (run->result) return std::move(*run->result);
    if (Clock::now() < deadline) continue;  // woken early, or bytes came
    run->abandoned = true;
    if (req.total_timeout_ms > 0 && Clock::now() >= start + milliseconds(req.total_timeout_ms))
      return fail("operation timed out after " + std::to_string(req.total_timeout_ms) + " ms");
    return fail("operation timed out: no data for " + std::to_string(req.read_timeout_ms) + " ms");
  }
}

}  // namespace kovrix::http
