// One instance per user session.
#pragma once

#include <string>

namespace kovrix::platform {

enum class Guard {
  Acquired,        // ours until the process ends
  AlreadyRunning,  // another copy of this program holds it (its process id in Instance::holder)
  HeldByOther,     // a process that is not this program holds the lock (said in the log)
  Refused,         // the lock path is not a regular file of ours and could not be put right (logged)
  Unavailable,     // no lock could be made at all (logged); the program runs without one
};

struct Instance {
  Guard guard = Guard::Unavailable;
  int holder = 0;  // the holding process, when known
};

// Takes the session-wide guard for the identifier. The guard is held until the process ends and
// is released by exec (close-on-exec), so a restarted program can take it again. A lock path left as
// a symbolic link or an empty directory is removed and made anew; either repair is logged.
Instance acquire_single_instance(const std::string& identifier);

// Looks for the running instance's window: the one of process `pid` that carries the instance mark
// for `identifier` (mark_instance_windows), whatever its title. At most `tries` attempts, each
// failed one followed by a pause of `pause_ms`. A found window is restored when iconified and
// activated; a hidden (withdrawn) window is left hidden. Returns whether it was found.
bool bring_instance_forward(int pid, const std::string& identifier, int tries = 20, int pause_ms = 50);

// Marks the program's top-level windows as this instance's, so that a later start finds them by
// the mark and the process id rather than by a title any program may copy. Called once the main
// window exists.
void mark_instance_windows(const std::string& identifier);

}  // namespace kovrix::platform
