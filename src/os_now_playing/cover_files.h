// The cover pictures' files on this system: where they live, how a new one is written, how they go.
// remove_cover_files and cover_file_address (cover_cache.h) are defined beside these.
#pragma once

#include <optional>
#include <string>

namespace kovrix::osnp {

// Every picture file's name starts with this.
inline constexpr const char* kCoverFilePrefix = "kovrix-cover-";

// A folder of our own that other users cannot write to.
std::string standard_cover_dir();

// Writes the bytes to a new file of their own in dir ("kovrix-cover-<random>.<ext>"; never an
// existing one, never through a planted link), making dir (private) first. Returns its path, or
// nothing; a half-written file does not stay.
std::optional<std::string> write_new_cover_file(const std::string& dir, const std::string& ext,
                                                const std::string& bytes);

// Removes one picture file; nothing when it is gone already.
void remove_cover_file(const std::string& path);

}  // namespace kovrix::osnp
