/*
 * Builds log lines and writes them to standard error. LogLimiter does its counting under the mutex
 * but calls log_line after releasing it, so a slow standard error does not hold up threads whose
 * lines are being left out.
 */
#include "base/log.h"

#include <unistd.h>

namespace kovrix {

void log_line(std::string_view text) {
  std::string line = "[KOVRIX] ";
  line.append(text);
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  // The line is complete before the first write; a further write happens only after a short one,
  // and an error drops the rest.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void LogLimiter::log(std::string_view text) noexcept {
  long left_out = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto now = std::chrono::steady_clock::now();
    if (now - window_start_ >= window_) {
      window_start_ = now;
      in_window_ = 0;
    }
    if (in_window_ >= burst_) {
      ++left_out_;
      return;
    }
    ++in_window_;
    // With a burst of 2, five calls in one window write two lines and count three; the first call
    // of a later window adds "(3 similar lines left out)" and the count starts again at 0.
    left_out = left_out_;
    left_out_ = 0;
  }
  try {
    if (left_out == 0) return log_line(text);
    log_line(std::string(text) + " (" + std::to_string(left_out) + " similar lines left out)");
  } catch (...) {
  }
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out.push_back('"');
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out += "]";
  return out;
}

}  // namespace kovrix
