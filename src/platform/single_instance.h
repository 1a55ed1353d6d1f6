// One instance per user session.
#pragma once

#include <string>

namespace kovrix::platform {

enum class Guard { Acquired, AlreadyRunning, Unavailable };

// Takes the session-wide guard for the identifier. The guard is held until the process ends and
// is released by exec (close-on-exec), so a restarted program can take it again.
Guard acquire_single_instance(const std::string& identifier);

// Looks for the running instance's window by its exact title: at most `tries` attempts, each failed
// one followed by a pause of `pause_ms`. A found window is restored when iconified and activated;
// a hidden (withdrawn) window is left hidden. Returns whether it was found.
bool bring_instance_forward(const std::string& title, int tries = 20, int pause_ms = 50);

}  // namespace kovrix::platform
