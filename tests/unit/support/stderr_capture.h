// Collects what the process writes to standard error (the host log) while it lives.
// The file descriptor itself is redirected, so lines written by any thread are caught.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kovrix::test {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() const;
  std::vector<std::string> lines() const;
  // Lines that begin with prefix.
  std::vector<std::string> lines_starting(std::string_view prefix) const;
  // Waits until a line equal to line has been written.
  bool wait_for_line(std::string_view line, std::chrono::milliseconds limit) const;

 private:
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace kovrix::test
