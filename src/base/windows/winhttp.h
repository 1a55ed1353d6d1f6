// WinHTTP as the host's HTTP requests use it (Windows only): one session per request, no proxy,
// at most 5 redirects followed, the connect and read time-outs of the caller.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kovrix::winhttp {

struct HandleCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The system's words for a WinHTTP failure, e.g. "The operation timed out (WinHTTP error 12002)".
std::string error_text(DWORD err);

// Closes a request that waited longer than allowed for its next bytes. WinHTTP has its own receive
// time-out, but Wine's WinHTTP does not keep it (its sockets ignore receive time-outs), so the
// limit is kept here for both.
class Watchdog {
 public:
  explicit Watchdog(Handle& request);
  ~Watchdog();  // stops; a request it closed is not closed again by its owner
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // From now on the request is closed unless armed again or disarmed within ms.
  void arm(long ms);
  void disarm();
  bool fired();

 private:
  Handle& request_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool fired_ = false, stop_ = false;
  std::thread thread_;
};

struct Exchange {
  Handle session, connection, request;
  std::unique_ptr<Watchdog> watchdog;  // ends before the handles
};

struct Opening {
  std::string url;
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  long connect_timeout_ms = 5000;
  long read_timeout_ms = 10000;
  bool follow_redirects = true;  // false: a redirect is the answer (its Location says where)
};

// Sends the request and waits for the final answer's head (redirects followed unless told not to).
Result<Exchange> send(const Opening& opening);

long status_of(HINTERNET request);
// A header of the final answer (WINHTTP_QUERY_CONTENT_TYPE, ...), or nothing when absent.
std::optional<std::string> header_of(HINTERNET request, DWORD query);

// Reads the next bytes of the body into buf, waiting at most wait_ms for them: the count, 0 at its
// end, or the failure ("operation timed out ..." when the wait ran out).
Result<size_t> read_some(Exchange& x, char* buf, size_t size, long wait_ms);

}  // namespace kovrix::winhttp
