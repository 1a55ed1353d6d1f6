/*
 * Fills a buffer from getrandom, looping because a call may deliver fewer bytes than asked or be
 * interrupted by a signal.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>

#include "base/log.h"

namespace kovrix {

Status random_bytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    got += static_cast<size_t>(n);
  }
  return ok_status();
}

}  // namespace kovrix
