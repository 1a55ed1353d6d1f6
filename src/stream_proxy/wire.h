// Writing to a page connection (internal to the relay).
#pragma once

#include <cerrno>
#include <chrono>
#include <string_view>

#include "base/socket.h"

namespace kovrix::proxy {

// How long one write to a page may wait for the page to take the bytes.
inline constexpr int kSendTimeoutMs = 8000;

// Writes all bytes, or returns the errno of the failed write (EAGAIN once the send time-out has
// passed). The time-out bounds the whole write rather than each partial write, so a page that
// stops reading is dropped after it, however the kernel frees room in small steps meanwhile.
// Never raises SIGPIPE: a page that went away is an ordinary end.
inline int send_all(int fd, std::string_view bytes) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    long n = net::send_some(fd, p, left);
    if (n >= 0) {
      p += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (wait <= 0) return EAGAIN;
    int ready = net::wait_writable(fd, static_cast<int>(wait));
    if (ready == 0) return EAGAIN;
    if (ready < 0 && errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace kovrix::proxy
