/*
 * Points descriptor 2 at an in-memory file, keeps a copy of the old one, and reads the file again
 * from its start for each question. Nothing is consumed, so the queries can be repeated while
 * other threads go on writing.
 */
#include "support/stderr_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace kovrix::test {

StderrCapture::StderrCapture() {
  file_ = memfd_create("stderr-capture", MFD_CLOEXEC);
  saved_ = ::dup(STDERR_FILENO);
  if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDERR_FILENO) < 0)
    throw std::runtime_error("cannot capture stderr");
}

// The old descriptor goes back first, so the write below reaches the real standard error and not
// the file.
StderrCapture::~StderrCapture() {
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  // Show what was caught, so a failing test still has its log.
  std::string all = text();
  if (!all.empty()) (void)!::write(STDERR_FILENO, all.data(), all.size());
  ::close(file_);
}

// pread carries its own offset. The file position is shared with descriptor 2, so a plain read or
// seek would change where the next log line lands.
std::string StderrCapture::text() const {
  std::string out;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(file_, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

std::vector<std::string> StderrCapture::lines() const {
  std::vector<std::string> out;
  std::string all = text();
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) break;  // a line still being written
    out.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// An empty prefix matches every complete line.
std::vector<std::string> StderrCapture::lines_starting(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto& l : lines())
    if (std::string_view(l).substr(0, prefix.size()) == prefix) out.push_back(l);
  return out;
}

// Compares whole lines without their newline, and looks once before checking the time, so a line
// already there is found even with a zero limit.
bool StderrCapture::wait_for_line(std::string_view line, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto all = lines();
    if (std::find(all.begin(), all.end(), line) != all.end()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kovrix::test
