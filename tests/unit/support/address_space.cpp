/*
 * Reads the process's size from /proc and lowers only the soft limit to that plus 512 kB; the
 * untouched hard limit lets the destructor raise it again.
 */
#include "support/address_space.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace kovrix::test {

long vm_size_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::atol(line.c_str() + 7);
  return 0;
}

TightAddressSpace::TightAddressSpace() {
  getrlimit(RLIMIT_AS, &saved_);
  rlimit tight = saved_;
  tight.rlim_cur = static_cast<rlim_t>(vm_size_kb() + 512) * 1024;
  setrlimit(RLIMIT_AS, &tight);
}

TightAddressSpace::~TightAddressSpace() { setrlimit(RLIMIT_AS, &saved_); }

}  // namespace kovrix::test
