// Writing to a page connection (internal to the relay).
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <string_view>

namespace kovrix::proxy {

// Writes all bytes, or returns the errno of the failed write (EAGAIN when the send time-out
// expired). Never raises SIGPIPE: a page that went away is an ordinary end.
inline int send_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace kovrix::proxy
