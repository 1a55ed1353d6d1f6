// The operating system's random source.
#pragma once

#include <cstddef>

#include "base/result.h"

namespace kovrix {

// Fills out with size random bytes. The error carries the system's words.
Status random_bytes(unsigned char* out, size_t size);

}  // namespace kovrix
