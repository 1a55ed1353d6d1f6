// The program's own files during an update: the download beside the executable, the check that it
// runs here, putting it in place while the previous program is kept, starting it, and going back
// when it does not start. Blocking file work; call from a worker thread (restart_as from the main
// thread once the loop has ended).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kovrix::platform {

// The file the running process was started from, as the operating system resolved it (symbolic
// links followed), so an update replaces the real file and not a link to it.
Result<std::string> running_executable();

// A new file beside target that a package is downloaded into. It is removed when dropped unless
// install_update_file put it in place. Error texts carry the system's words and number, e.g.
// "Permission denied (os error 13)".
class UpdateFile {
 public:
  virtual ~UpdateFile() = default;
  virtual const std::string& path() const = 0;
  virtual Status write(std::string_view bytes) = 0;
  // Flushes the bytes to disk and closes the file; nothing is written after it.
  virtual Status finish() = 0;
};
Result<std::unique_ptr<UpdateFile>> create_update_file(const std::string& target);

// Whether the finished file is a program this machine runs: on Linux an ELF executable of the
// build's word size, byte order and processor. The error says what the file is instead.
Status check_runs_here(const UpdateFile& file);

// Puts the finished file in place of target, made executable, in one rename; the program that was
// there is kept beside it until the new one confirms its start (confirm_started). On failure
// target is untouched.
Status install_update_file(UpdateFile& file, const std::string& target);

// Why an update could not be put in place of target, before anything is downloaded: the system's
// package manager owns the file, or no new file can be made beside it (its folder is not
// writable). The error names the package or the folder and the system's words.
Status check_replaceable(const std::string& target);

// Replaces this process with the program at path, started with this process's own arguments and
// environment. Every descriptor above standard error is closed on the way, so locks and sockets of
// this process do not outlive it. When an update kept the previous program beside path, a small
// watcher process stays behind: if the new program ends before it confirms its start, the watcher
// puts the previous program back in place and starts it. Returns only on failure.
Status restart_as(const std::string& path);

// The program at path has started well: the previous program an update kept beside it is removed.
Status confirm_started(const std::string& path);

// Removes the downloads beside target that an interrupted update left behind.
void remove_leftover_downloads(const std::string& target);

}  // namespace kovrix::platform
