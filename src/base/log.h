// Host log: one line per failure on standard error, "[KOVRIX] " + text + line feed.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kovrix {

// Writes "[KOVRIX] " + text + "\n" to stderr in one write, so lines from threads never interleave.
void log_line(std::string_view text);

// Lets at most `burst` lines through per `window`, so a flood of one failure (a thousand idle
// connections, a full descriptor table) cannot fill the log; the next line let through says how
// many were left out. Thread-safe.
class LogLimiter {
 public:
  LogLimiter(int burst, std::chrono::milliseconds window) : burst_(burst), window_(window) {}
  // Never throws: a line that cannot be built is lost.
  void log(std::string_view text) noexcept;

 private:
  const int burst_;
  const std::chrono::milliseconds window_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point window_start_{};
  int in_window_ = 0;
  long left_out_ = 0;
};

// Debug form of a list of texts: ["a", "b"] with quotes and backslashes escaped.
std::string debug_list(const std::vector<std::string>& items);

// The operating system's words for an errno value plus its number: "Permission denied (os error 13)".
std::string os_error_text(int err);

}  // namespace kovrix
