// Small owners for C handles, so feature code never calls close/curl_easy_cleanup/g_free by hand.
#pragma once

#include <unistd.h>

#include <memory>
#include <utility>

#include "base/curl_library.h"

namespace kovrix {

// Holds one descriptor, with -1 for none. Moving leaves -1 in the source, so the two objects never
// close the same descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  // Gives up ownership without closing; from here on the caller must close the descriptor.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the old descriptor before storing the new one, so fd must not be the one already held.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// unique_ptr calls its deleter only for a non-null pointer, so an empty owner cleans up nothing.
struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl::easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* s) const { curl::slist_free_all(s); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl::url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* p) const { curl::free(p); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

inline CurlSlist slist_append(CurlSlist list, const char* line) {
  curl_slist* raw = curl::slist_append(list.get(), line);
  if (raw) {
    (void)list.release();
    // On success raw is the head of the whole list, old lines included, so the old owner had to
    // let go first or the nodes would be freed twice. On failure libcurl leaves the old list
    // intact, and it is returned without the new line.
    return CurlSlist(raw);
  }
  return list;
}

}  // namespace kovrix
