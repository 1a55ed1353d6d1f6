/*
 * Builds error texts with the GNU strerror_r, which returns the message's address and may leave
 * buf unused.
 */
#include <cstring>

#include "base/log.h"

namespace kovrix {

std::string os_error_text(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace kovrix
