// Windows only: the single-instance mutex is a handle that a started program does not inherit, so
// a restart gives it up before starting the new program, and takes it back when that fails.
#pragma once

namespace kovrix::platform {

void release_single_instance();

}  // namespace kovrix::platform
