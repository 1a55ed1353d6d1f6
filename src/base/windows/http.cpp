// HTTP requests over WinHTTP. The read time-out bounds each wait for the next bytes; the total
// time-out is kept by shortening that wait to what is left of it.
#include "base/http.h"

#include <chrono>

#include "base/windows/winhttp.h"

namespace kovrix::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 16384;

}  // namespace

void global_init() {}

Result<Response> fetch(const Request& req) {
  const auto start = Clock::now();
  auto left_ms = [&]() -> long {
    long read = req.read_timeout_ms;
    if (req.total_timeout_ms <= 0) return read;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    long left = req.total_timeout_ms - static_cast<long>(spent);
    return left < read ? left : read;
  };
  auto timed_out = [&] {
    return fail("operation timed out after " + std::to_string(req.total_timeout_ms) + " ms");
  };

  winhttp::Opening o;
  o.url = req.url;
  o.method = req.method;
  o.headers = req.headers;
  if (req.method == "POST") o.body = req.body;
  o.connect_timeout_ms = req.total_timeout_ms > 0 && req.total_timeout_ms < req.connect_timeout_ms
                             ? req.total_timeout_ms
                             : req.connect_timeout_ms;
  o.read_timeout_ms = left_ms();
  auto x = winhttp::send(o);
  if (!x) return fail(x.error());

  HINTERNET r = x->request.get();
  Response res;
  res.status = winhttp::status_of(r);
  res.content_type = winhttp::header_of(r, WINHTTP_QUERY_CONTENT_TYPE).value_or("");
  if (req.method == "HEAD") return res;
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    long wait = left_ms();
    if (wait <= 0) return timed_out();
    auto n = winhttp::read_some(*x, chunk.data(), chunk.size(), wait);
    if (!n) {
      if (req.total_timeout_ms > 0 && left_ms() <= 0) return timed_out();
      return fail(n.error());
    }
    if (*n == 0) break;
    size_t room = req.max_body - res.body.size();
    if (*n > room) {
      res.body.append(chunk.data(), room);
      res.truncated = true;
      break;
    }
    res.body.append(chunk.data(), *n);
  }
  return res;
}

}  // namespace kovrix::http
