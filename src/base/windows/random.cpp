/*
 * Fills a buffer from the system's preferred generator, chosen by the flag with a null algorithm
 * handle; nonzero status is failure.
 */
#include "base/random.h"

#include <windows.h>

#include <bcrypt.h>

#include <string>

namespace kovrix {

Status random_bytes(unsigned char* out, size_t size) {
  NTSTATUS status = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return fail("the system's random source failed (status " + std::to_string(status) + ")");
  return ok_status();
}

}  // namespace kovrix
