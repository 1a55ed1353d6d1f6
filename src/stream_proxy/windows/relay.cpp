// The upstream side of the relay over WinHTTP: find a working address for a mount, answer the page
// with the stream's head, then copy the body until either side ends or a newer relay takes over.
// WinHTTP follows redirects itself and hands over only the final answer.
#include <chrono>
#include <optional>

#include "base/log.h"
#include "base/windows/winhttp.h"
#include "kovrix_config.h"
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
  if (has_control_characters(*value)) {
    log_line("stream proxy: upstream Content-Type with control characters dropped");
    return kDefaultContentType;
  }
  return *value;
}

}  // namespace

Upstreams Upstreams::from_config() {
  return Upstreams{config::kServiceOrigin, config::kStreamServer, config::kLocalStreamServer};
}

std::vector<std::string> Upstreams::candidates(std::string_view mount) const {
  // The mount is limited to a-z, 0-9, "-" and "_", so it needs no escaping.
  std::string m(mount);
  return {origin + "/live/" + m, origin + "/stream.php?mount=" + m, stream_server + "/" + m,
          local_server + "/" + m};
}

Status relay_stream(int page_fd, const std::string& mount, const Upstreams& upstreams, const RelayLimits& limits) {
  std::string failure;
  for (const std::string& url : upstreams.candidates(mount)) {
    auto x = winhttp::send(stream_request(url, limits.connect_timeout_ms, limits.read_timeout_ms, "KOVRIX-Desktop/1.0"));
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
    // From here on this candidate is the one; whatever happens next, no other is tried.
    if (int err = send_all(page_fd, stream_head(content_type_of(r)))) return fail(os_error_text(err));
    const uint64_t number = STREAM_GENERATION.fetch_add(1) + 1;
    std::string buf(kCopyBuffer, '\0');
    // Stopping for any reason once streaming (upstream end, read error or time-out, a page that
    // went away, a newer relay) is an ordinary end.
    for (;;) {
      auto n = winhttp::read_some(*x, buf.data(), buf.size(), limits.read_timeout_ms);
      if (!n || *n == 0) break;
      // A newer relay has started streaming: this one ends without writing what it just read.
      if (STREAM_GENERATION.load() != number) break;
      if (send_all(page_fd, std::string_view(buf.data(), *n)) != 0) break;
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
