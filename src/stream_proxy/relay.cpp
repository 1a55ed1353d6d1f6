// The upstream side of the relay: find a working address for a mount, answer the page with the
// stream's head, then copy the body until either side ends or a newer relay takes over.
//
// libcurl pushes the response through callbacks, so the relay's steps map onto them: the end of the
// final response head decides whether a candidate is used (and writes our own head), and each body
// callback is one read of at most 16 KiB, checked against STREAM_GENERATION before it is written.
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "base/curl_library.h"
#include "base/log.h"
#include "base/raii.h"
#include "base/socket.h"
#include "stream_proxy/answers.h"
#include "stream_proxy/proxy.h"
#include "stream_proxy/wire.h"

namespace kovrix::proxy {

std::atomic<uint64_t> STREAM_GENERATION{0};

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kWarmUpTimeoutMs = 4000;
constexpr long kCopyBuffer = 16384;
// Once a stream plays (its first 64 KiB relayed, so the page's start is not delayed), a read under
// half the buffer is followed by a pause in which the upstream's packets gather in the socket: ten
// reads and writes a second instead of one per packet (30-40 a second from a server that sends each
// audio frame as it comes), and as many fewer wake-ups of the engine's network and web processes.
// The pause must stay short: the engine keeps only a fraction of a second of a live stream ahead, and
// a quarter of a second had it stop to wait for data ("waiting", then "playing" again) six times in
// a minute (bench/RESULTS.md), a tenth of a second not once. An upstream that sends faster fills its
// reads and is never paused.
constexpr curl_off_t kPauseAfterBytes = 64 * 1024;
constexpr size_t kPauseBelowBytes = static_cast<size_t>(kCopyBuffer / 2);
constexpr auto kReadPause = std::chrono::milliseconds(100);
constexpr long kMaxRedirects = 5;

enum class Phase {
  Waiting,     // no final response head yet
  Accepted,    // a 2xx head arrived; our head goes out with the first body bytes
  Streaming,   // our head is out; copying the body
  Rejected,    // final status outside 200..299
  HeadFailed,  // writing our head to the page failed
  Dropped,     // warm-up: the head arrived and was dropped
};

// Why a transfer was stopped from a callback, where libcurl only says "aborted".
enum class Stop { None, Silence, HeadDeadline, PageGone };

struct Transfer {
  int page_fd = -1;  // -1: warm-up, nothing goes to a page
  long read_timeout_ms = 0;
  long head_timeout_ms = 0;
  Phase phase = Phase::Waiting;
  long status = 0;
  bool has_location = false;
  std::optional<std::string> content_type;
  std::string head_error;
  uint64_t number = 0;
  bool connected = false;
  Stop stop = Stop::None;
  Clock::time_point started = Clock::now();
  curl_off_t relayed = 0;
  Clock::time_point last_activity = Clock::now();
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The end of a response head. Returns false to stop the transfer.
bool on_head_end(Transfer& t) {
  if (t.status >= 100 && t.status <= 199) return true;  // interim answer, the real one follows
  if (t.status >= 300 && t.status <= 399 && t.has_location) return true;  // libcurl follows it
  if (t.page_fd < 0) {
    t.phase = Phase::Dropped;
    return false;
  }
  if (t.status < 200 || t.status > 299) {
    t.phase = Phase::Rejected;
    return false;
  }
  // Our head waits for the first body bytes: an upstream that fails before sending any audio is
  // passed over like any failed candidate, which it could not be once the page had a 200.
  t.phase = Phase::Accepted;
  return true;
}

// Sends our head and takes this relay's number. From here on this candidate is the one; whatever
// happens next, no other is tried.
bool start_streaming(Transfer& t) {
  t.phase = Phase::Streaming;
  if (int err = send_all(t.page_fd, stream_head(t.content_type.value_or(kDefaultContentType)))) {
    t.phase = Phase::HeadFailed;
    t.head_error = os_error_text(err);
    return false;
  }
  t.number = STREAM_GENERATION.fetch_add(1) + 1;
  return true;
}

size_t read_header(Transfer& t, std::string_view line, size_t len) {
  t.last_activity = Clock::now();
  if (t.phase != Phase::Waiting) return len;  // trailers
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return on_head_end(t) ? len : 0;
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new response (after an interim answer or a redirect) starts with a clean slate.
    t.status = 0;
    t.has_location = false;
    t.content_type.reset();
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < sp + 4; ++i)
        t.status = t.status * 10 + (line[i] - '0');
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  if (iequals(name, "content-type") && !t.content_type) t.content_type = usable_content_type(value);
  if (iequals(name, "location") && !value.empty()) t.has_location = true;
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
  try {
    return read_header(*static_cast<Transfer*>(user), std::string_view(data, size * n), size * n);
  } catch (...) {
    return 0;  // out of memory: this transfer ends
  }
}

size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t.phase == Phase::Waiting) return len;  // body of an answer libcurl does not hand over
  if (t.phase == Phase::Accepted && len > 0 && !start_streaming(t)) return 0;
  if (t.phase != Phase::Streaming) return 0;
  // A newer relay has started streaming: this one ends without writing what it just read.
  if (STREAM_GENERATION.load() != t.number) return 0;
  if (send_all(t.page_fd, std::string_view(data, len)) != 0) return 0;
  // The read time-out covers waiting for the upstream, not waiting for the page.
  t.last_activity = Clock::now();
  t.relayed += static_cast<curl_off_t>(len);
  if (t.relayed >= kPauseAfterBytes && len < kPauseBelowBytes) std::this_thread::sleep_for(kReadPause);
  return len;
}

int on_connected(void* user, char*, char*, int, int) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// libcurl calls this about once a second however quiet the transfer is, so it is where the relay
// watches what libcurl does not: the page hanging up while no audio flows yet, the head's own
// deadline, and silence (libcurl has no per-read time-out).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  const bool before_audio = t.phase == Phase::Waiting || t.phase == Phase::Accepted;
  if (before_audio && t.page_fd >= 0 && net::hung_up(t.page_fd)) {
    t.stop = Stop::PageGone;
    return 1;
  }
  auto since = [now](Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
  };
  if (t.phase == Phase::Waiting && t.head_timeout_ms > 0 && since(t.started) > t.head_timeout_ms) {
    t.stop = Stop::HeadDeadline;
    return 1;
  }
  if (!t.connected) return 0;  // the connect time-out covers this part
  if (since(t.last_activity) > t.read_timeout_ms) {
    t.stop = Stop::Silence;
    return 1;
  }
  return 0;
}

// A fresh client: its own handle, no proxy from the environment, no connection kept afterwards.
void configure(CURL* c, Transfer& t, long connect_timeout_ms, curl_slist* headers, char* errbuf) {
  curl::easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl::easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl::easy_setopt(c, CURLOPT_PROXY, "");
  curl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl::easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl::easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl::easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl::easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl::easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  curl::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
  curl::easy_setopt(c, CURLOPT_BUFFERSIZE, kCopyBuffer);
  curl::easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl::easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl::easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl::easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
  curl::easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl::easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl::easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl::easy_setopt(c, CURLOPT_XFERINFODATA, &t);
}

std::string client_error(CURLcode rc, const Transfer& t, const char* errbuf) {
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.stop == Stop::Silence)
    return "Operation timed out: no data for " + std::to_string(t.read_timeout_ms) + " ms";
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.stop == Stop::HeadDeadline)
    return "no complete response head within " + std::to_string(t.head_timeout_ms) + " ms";
  std::string text = errbuf[0] ? errbuf : curl::easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

Status relay_stream(int page_fd, const std::string& mount, const Upstreams& upstreams, const RelayLimits& limits) {
  std::string failure;
  CurlEasy curl(curl::easy_init());
  CurlSlist headers;
  // Icy-MetaData 0: the server then sends plain audio and nothing has to be stripped here.
  for (const char* h : {"Icy-MetaData: 0", "Connection: close", "User-Agent: KOVRIX-Desktop/1.0"})
    headers = slist_append(std::move(headers), h);
  if (!curl) failure = "could not create an HTTP client";

  for (const std::string& url : curl ? upstreams.candidates(mount) : std::vector<std::string>{}) {
    Transfer t;
    t.page_fd = page_fd;
    t.read_timeout_ms = limits.read_timeout_ms;
    t.head_timeout_ms = limits.head_timeout_ms;
    char errbuf[CURL_ERROR_SIZE] = {0};
    configure(curl.get(), t, limits.connect_timeout_ms, headers.get(), errbuf);
    curl::easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    CURLcode rc = curl::easy_perform(curl.get());

    // Stopping for any reason once streaming (upstream end, read error or time-out, a page that
    // went away, a newer relay) is an ordinary end; so is a page that gave up before.
    if (t.phase == Phase::Streaming || t.stop == Stop::PageGone) return ok_status();
    if (t.phase == Phase::HeadFailed) return fail(t.head_error);
    // A 2xx that ended cleanly without a body: the page gets the head and the end.
    if (t.phase == Phase::Accepted && rc == CURLE_OK) {
      if (!start_streaming(t)) return fail(t.head_error);
      return ok_status();
    }
    if (t.phase == Phase::Rejected) {
      failure = url + " -> HTTP " + std::to_string(t.status);
    } else if (rc != CURLE_OK) {
      failure = url + ": " + client_error(rc, t, errbuf);
    } else {
      // A redirect answer that libcurl handed back instead of following.
      long code = 0;
      curl::easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
      failure = url + " -> HTTP " + std::to_string(code);
    }
  }

  (void)send_all(page_fd, bad_gateway("upstream unavailable: " + failure));
  return fail(failure);
}

void warm_up_upstream(const Upstreams& upstreams) {
  CurlEasy curl(curl::easy_init());
  if (!curl) return;
  CurlSlist headers;
  for (const char* h : {"Icy-MetaData: 0", "User-Agent: KOVRIX-Desktop/warmup"})
    headers = slist_append(std::move(headers), h);
  Transfer t;
  t.read_timeout_ms = kWarmUpTimeoutMs;
  t.head_timeout_ms = kWarmUpTimeoutMs;
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(curl.get(), t, kWarmUpTimeoutMs, headers.get(), errbuf);
  std::string url = upstreams.origin + "/live/zuna";
  curl::easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Whatever comes back is dropped unread; only the warmed name lookup and connection matter.
  (void)curl::easy_perform(curl.get());
}

}  // namespace kovrix::proxy
