// Starving this process of address space, so that the next thread cannot get a stack while small
// allocations still succeed. For death tests (a fresh process) only.
#pragma once

#include <sys/resource.h>

namespace kovrix::test {

// Address space of this process, in kB.
long vm_size_kb();

// While it lives, the process may grow by about half a megabyte and no more.
class TightAddressSpace {
 public:
  TightAddressSpace();
  ~TightAddressSpace();
  TightAddressSpace(const TightAddressSpace&) = delete;
  TightAddressSpace& operator=(const TightAddressSpace&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace kovrix::test
