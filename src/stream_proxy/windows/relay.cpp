// The upstream side of the relay over WinHTTP: find a working address for a mount, answer the page
// with the stream's head, then copy the body until either side ends or a newer relay takes over.
// WinHTTP follows redirects itself and hands over only the final answer.
//
// Each candidate is asked on a thread of its own up to its first body bytes, while the relay's
// thread watches the page's connection and the head's own deadline: a page that hangs up, or a
// head that does not come in time, ends the wait at once, so an abandoned request holds no slot
// while the service is silent. WinHTTP's blocking calls cannot be woken from outside (under Wine
// not even by closing the request), so the asking thread is left to end with its own time-outs.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/socket.h"
#include "base/windows/winhttp.h"
#include "stream_proxy/answers.h"
#include "stream_proxy/proxy.h"
#include "stream_proxy/wire.h"

namespace kovrix::proxy {

std::atomic<uint64_t> STREAM_GENERATION{0};

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kWarmUpTimeoutMs = 4000;
constexpr size_t kCopyBuffer = 16384;
// How often the relay looks at the page's connection while a candidate is asked.
constexpr auto kPageCheck = std::chrono::milliseconds(100);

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

// One candidate asked up to its first body bytes. The asking thread fills it; the relay reads it
// once done is set. Whoever lets go last frees it.
struct Asking {
  std::mutex mu;
  std::condition_variable cv;
  bool head_arrived = false;
  bool done = false;
  std::optional<Result<winhttp::Exchange>> exchange;
  long status = 0;
  std::optional<Result<size_t>> first;  // the first read of a 2xx answer's body
  std::string buf = std::string(kCopyBuffer, '\0');
};

void ask(const std::shared_ptr<Asking>& a, const winhttp::Opening& opening, long read_timeout_ms) noexcept {
  try {
    auto x = winhttp::send(opening);
    long status = x ? winhttp::status_of(x->request.get()) : 0;
    {
      std::lock_guard<std::mutex> lock(a->mu);
      a->head_arrived = true;
    }
    a->cv.notify_all();
    std::optional<Result<size_t>> first;
    // Our head waits for the first body bytes: an upstream that fails before sending any audio is
    // passed over like any failed candidate, which it could not be once the page had a 200.
    if (x && status >= 200 && status <= 299) first = winhttp::read_some(*x, a->buf.data(), a->buf.size(), read_timeout_ms);
    std::lock_guard<std::mutex> lock(a->mu);
    a->exchange.emplace(std::move(x));
    a->status = status;
    a->first = std::move(first);
    a->done = true;
  } catch (...) {
    std::lock_guard<std::mutex> lock(a->mu);
    a->exchange.emplace(fail("out of memory"));
    a->done = true;
  }
  a->cv.notify_all();
}

enum class Wait { Done, PageGone, HeadLate };

// Waits for the asking thread, watching the page and the head's deadline meanwhile.
Wait wait_for_answer(Asking& a, int page_fd, long head_timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(head_timeout_ms);
  std::unique_lock<std::mutex> lock(a.mu);
  for (;;) {
    if (a.done) return Wait::Done;
    if (!a.head_arrived && head_timeout_ms > 0 && Clock::now() >= deadline) return Wait::HeadLate;
    lock.unlock();
    bool gone = net::hung_up(page_fd);
    lock.lock();
    if (gone && !a.done) return Wait::PageGone;
    auto wake = Clock::now() + kPageCheck;
    if (!a.head_arrived && head_timeout_ms > 0) wake = std::min(wake, deadline);
    a.cv.wait_until(lock, wake);
  }
}

}  // namespace

Status relay_stream(int page_fd, const std::string& mount, const Upstreams& upstreams, const RelayLimits& limits) {
  std::string failure;
  for (const std::string& url : upstreams.candidates(mount)) {
    auto opening = stream_request(url, limits.connect_timeout_ms, limits.read_timeout_ms, "KOVRIX-Desktop/1.0");
    auto a = std::make_shared<Asking>();
    try {
      std::thread([a, opening, read_ms = limits.read_timeout_ms] { ask(a, opening, read_ms); }).detach();
    } catch (const std::system_error&) {
      ask(a, opening, limits.read_timeout_ms);  // no thread to spare: asked here, unwatched
    }
    Wait waited = wait_for_answer(*a, page_fd, limits.head_timeout_ms);
    // A page that gave up before the stream started is an ordinary end.
    if (waited == Wait::PageGone) return ok_status();
    if (waited == Wait::HeadLate) {
      failure = url + ": no complete response head within " + std::to_string(limits.head_timeout_ms) + " ms";
      continue;
    }
    auto& x = *a->exchange;
    if (!x) {
      failure = url + ": " + x.error();
      continue;
    }
    if (a->status < 200 || a->status > 299) {
      failure = url + " -> HTTP " + std::to_string(a->status);
      continue;
    }
    auto n = std::move(*a->first);
    if (!n) {
      failure = url + ": " + n.error();
      continue;
    }
    // From here on this candidate is the one; whatever happens next, no other is tried.
    if (int err = send_all(page_fd, stream_head(content_type_of(x->request.get())))) return fail(os_error_text(err));
    const uint64_t number = STREAM_GENERATION.fetch_add(1) + 1;
    // Stopping for any reason once streaming (upstream end, read error or time-out, a page that
    // went away, a newer relay) is an ordinary end.
    while (n && *n > 0) {
      // A newer relay has started streaming: this one ends without writing what it just read.
      if (STREAM_GENERATION.load() != number) break;
      if (send_all(page_fd, std::string_view(a->buf.data(), *n)) != 0) break;
      n = winhttp::read_some(*x, a->buf.data(), a->buf.size(), limits.read_timeout_ms);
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
