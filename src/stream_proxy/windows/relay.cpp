// The upstream side of the relay over WinHTTP: find a working address for a mount, answer the page
// with the stream's head, then copy the body until either side ends or a newer relay takes over.
// WinHTTP follows redirects itself and hands over only the final answer.
//
// Until the first body bytes arrive the page's connection is watched (by the request's watchdog):
// a page that hangs up ends the relay at once, so an abandoned request holds no slot while the
// service is silent. The final head has a deadline of its own, however the upstream trickles.
#include <atomic>
#include <chrono>
#include <optional>

#include "base/log.h"
#include "base/socket.h"
#include "base/windows/winhttp.h"
#include "stream_proxy/answers.h"
#include "stream_proxy/proxy.h"
#include "stream_proxy/wire.h"

namespace kovrix::proxy {

std::atomic<uint64_t> STREAM_GENERATION{0};

namespace {

constexpr long kWarmUpTimeoutMs = 4000;
constexpr size_t kCopyBuffer = 16384;

winhttp::Opening stream_request(const std::string& url, long connect_timeout_ms, long read_timeout_ms,
                                const char* agent) {
  winhttp::Opening o;
  o.url = url;
  // Icy-MetaData 0: the server then sends plain audio and nothing has to be stripped here.
  o.headers = {"Icy-MetaData: 0", "Connection: close", std::string("User-Agent: ") + agent};
  o.connect_timeout_ms = connect_timeout_ms;
  o.read_timeout_ms = read_timeout_ms;
  return o;
}

std::string content_type_of(HINTERNET request) {
  auto value = winhttp::header_of(request, WINHTTP_QUERY_CONTENT_TYPE);
  if (!value || value->empty()) return kDefaultContentType;
  return usable_content_type(*value).value_or(kDefaultContentType);
}

}  // namespace

Status relay_stream(int page_fd, const std::string& mount, const Upstreams& upstreams, const RelayLimits& limits) {
  std::string failure;
  std::atomic<bool> page_gone{false};
  auto watch_page = [page_fd, &page_gone] {
    if (net::hung_up(page_fd)) page_gone = true;
    return page_gone.load();
  };
  std::string buf(kCopyBuffer, '\0');
  for (const std::string& url : upstreams.candidates(mount)) {
    auto opening = stream_request(url, limits.connect_timeout_ms, limits.read_timeout_ms, "KOVRIX-Desktop/1.0");
    opening.head_timeout_ms = limits.head_timeout_ms;
    opening.give_up = watch_page;
    auto x = winhttp::send(opening);
    // A page that gave up before the stream started is an ordinary end.
    if (page_gone) return ok_status();
    if (!x) {
      failure = url + ": " + x.error();
      continue;
    }
    HINTERNET r = x->request.get();
    long status = winhttp::status_of(r);
    if (status < 200 || status > 299) {
      failure = url + " -> HTTP " + std::to_string(status);
      continue;
    }
    // Our head waits for the first body bytes: an upstream that fails before sending any audio is
    // passed over like any failed candidate, which it could not be once the page had a 200.
    auto n = winhttp::read_some(*x, buf.data(), buf.size(), limits.read_timeout_ms);
    if (page_gone) return ok_status();
    if (!n) {
      failure = url + ": " + n.error();
      continue;
    }
    x->watchdog->watch(nullptr);
    // From here on this candidate is the one; whatever happens next, no other is tried.
    if (int err = send_all(page_fd, stream_head(content_type_of(r)))) return fail(os_error_text(err));
    const uint64_t number = STREAM_GENERATION.fetch_add(1) + 1;
    // Stopping for any reason once streaming (upstream end, read error or time-out, a page that
    // went away, a newer relay) is an ordinary end.
    while (n && *n > 0) {
      // A newer relay has started streaming: this one ends without writing what it just read.
      if (STREAM_GENERATION.load() != number) break;
      if (send_all(page_fd, std::string_view(buf.data(), *n)) != 0) break;
      n = winhttp::read_some(*x, buf.data(), buf.size(), limits.read_timeout_ms);
    }
    return ok_status();
  }
  (void)send_all(page_fd, bad_gateway("upstream unavailable: " + failure));
  return fail(failure);
}

void warm_up_upstream(const Upstreams& upstreams) {
  // Whatever comes back is dropped unread; only the warmed name lookup and connection matter.
  (void)winhttp::send(stream_request(upstreams.origin + "/live/zuna", kWarmUpTimeoutMs, kWarmUpTimeoutMs, "KOVRIX-Desktop/warmup"));
}

}  // namespace kovrix::proxy
