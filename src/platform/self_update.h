// Replacing the program's own executable and starting it again: the install half of the updater.
// Blocking file work; call from a worker thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kovrix::platform {

// The file the running process was started from, as the operating system resolved it (symbolic
// links followed), so an update replaces the real file and not a link to it.
Result<std::string> running_executable();

// Puts bytes in place of target atomically: a new file in target's directory, flushed to disk and
// made executable, then renamed over target. On failure target is untouched and the new file is
// removed. Error texts carry the system's words and number, e.g. "Permission denied (os error 13)".
Status replace_executable(const std::string& target, std::string_view bytes);

// Whether replace_executable could put a file in place of target: the new file it would write is
// made and removed again. The error names the folder and the system's words, as above.
Status check_replaceable(const std::string& target);

// Replaces this process with the program at path, started with this process's own arguments and
// environment. Every descriptor above standard error is closed on the way, so locks and sockets of
// this process do not outlive it. Returns only on failure.
Status restart_as(const std::string& path);

}  // namespace kovrix::platform
