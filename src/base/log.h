// Host log: one line per failure on standard error, "[KOVRIX] " + text + line feed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovrix {

// Writes "[KOVRIX] " + text + "\n" to stderr in one write, so lines from threads never interleave.
void log_line(std::string_view text);

// Debug form of a list of texts: ["a", "b"] with quotes and backslashes escaped.
std::string debug_list(const std::vector<std::string>& items);

// The operating system's words for an errno value plus its number: "Permission denied (os error 13)".
std::string os_error_text(int err);

}  // namespace kovrix
