/*
 * Turns an errno value into the runtime's text plus its number.
 */
#include <cstring>

#include "base/log.h"

namespace kovrix {

std::string os_error_text(int err) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, err) != 0) buf[0] = '\0';
  return std::string(buf) + " (os error " + std::to_string(err) + ")";
}

}  // namespace kovrix
