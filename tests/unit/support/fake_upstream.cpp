/*
 * Plays both ends of a local TCP connection for tests. FakeUpstream accepts on one thread and
 * gives each connection a thread of its own, which reads the request head, records it and runs the
 * handler; the ready-made handlers answer from a table, stream without end or drip bytes.
 * RawClient keeps bytes received beyond what was asked for, so its reads can follow one another on
 * one connection. The server's request list, open descriptors and thread list are guarded by one
 * mutex, and its destructor depends on a fixed order of steps.
 */
#include "support/fake_upstream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>

#include "base/curl_library.h"

namespace kovrix::test {
namespace {

// The HTTP library opened with the test program, before any of the program's threads can be the
// first to open it: a test program ends through its exit handlers (the player never does), and
// the TLS library's clean-up among them must not run while another thread is still setting it up.
const bool kHttpLibraryOpen = curl::library() != nullptr;

// Changes ASCII letters only, whatever the locale, which is enough for comparing header names.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Splits the request line at its first two spaces and each later line at its first colon, up to
// the empty line. For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the two
// characters from 4, "/a". Lines without a colon are skipped.
SeenRequest parse_head(const std::string& head) {
  SeenRequest req;
  size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string_view line(head.data() + pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    if (first) {
      first = false;
      size_t a = line.find(' ');
      size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      req.method = std::string(line.substr(0, a));
      // With no second space b is npos, the length becomes huge and substr clips it, so the target
      // is the rest of the line.
      if (a != std::string_view::npos) req.target = std::string(line.substr(a + 1, b - a - 1));
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return req;
}

// Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A limit of
// zero would mean waiting without end.
void set_receive_limit(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

std::vector<std::string> SeenRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

std::string SeenRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (lower(h.first) == lower(name)) return h.second;
  return "";
}

// One send may take only part of the bytes, so the loop drops what was taken and goes on.
// MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would end the test
// program.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string http_head(int status, const std::vector<std::string>& headers) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& line : headers) h += line + "\r\n";
  return h + "\r\n";
}

// A xorshift generator, so the same seed gives the same bytes and a shorter result is the
// beginning of a longer one. A test can therefore rebuild what it expects.
std::string pattern_bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  // The + 1 keeps seed 0 from giving the state 0, which the shifts below could never leave.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

// The port field stays zero in the bind, so the kernel picks a free port, and getsockname reads
// back which one.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listened: the port refuses from now on
  return ntohs(addr.sin_port);
}

// The condition is tested before the clock, so it is tried at least once even with a limit of
// zero.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Binds to port 0 and reads back the kernel's choice, so servers running side by side do not
// compete for a port. The acceptor starts last, once the socket listens and port_ is set. Throws
// when it cannot bind or listen.
FakeUpstream::FakeUpstream(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 256) != 0)
    throw std::runtime_error("fake upstream could not listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Shutting the listening socket wakes the acceptor, and once it is joined no
// thread can be added. Shutting the open connections then wakes workers blocked in recv or send.
// They are joined without the lock, since each needs it to finish. A handler that waits on
// something other than its socket must watch stopping(), or the join waits for it.
FakeUpstream::~FakeUpstream() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
}

std::vector<SeenRequest> FakeUpstream::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeUpstream::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Held until the worker is stored, so the destructor sees the descriptor and its thread
    // together. The worker cannot erase the descriptor before it was added.
    std::lock_guard lock(mu_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] {
      // A client that connects and stays silent ends its thread after 10 s.
      set_receive_limit(fd, 10s);
      std::string head;
      char buf[4096];
      // The blank line may be split across two reads, so the whole buffer is searched each time.
      // The loop stops once 64 kB have come without one. Body bytes that arrive along with the
      // head stay in this buffer and do not reach the handler.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      if (head.find("\r\n\r\n") != std::string::npos) {
        SeenRequest req = parse_head(head);
        {
          // Recorded before the handler runs, so a test that has an answer in hand finds its
          // request in requests().
          std::lock_guard inner(mu_);
          requests_.push_back(req);
        }
        // An exception leaving the thread function would end the whole test program.
        try {
          handler_(fd, req);
        } catch (...) {
        }
      }
      // Erased and closed under one lock, so the destructor cannot shut down a number that was
      // already closed and given to another socket.
      std::lock_guard inner(mu_);
      open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
      ::close(fd);
      // Connections whose head never became complete are counted too, although no handler ran for
      // them.
      ++finished_;
    });
  }
}

// The wait comes before each byte, the first included: 100 bytes at 50 ms take about 5 s. The
// counter, when given, must outlive the server.
FakeUpstream::Handler FakeUpstream::trickle(std::string answer, std::chrono::milliseconds step,
                                            std::atomic<int>* left) {
  return [answer, step, left](int fd, const SeenRequest&) {
    for (char c : answer) {
      std::this_thread::sleep_for(step);
      // A peer that has closed shows on the second write at the latest.
      if (!send_all(fd, std::string_view(&c, 1))) {
        if (left) ++*left;
        return;
      }
    }
  };
}

FakeUpstream::Handler FakeUpstream::routes(std::vector<std::pair<std::string, Reply>> table) {
  // Shared by all copies of the handler and only read, so connection threads need no lock. When a
  // target appears twice, the first entry wins.
  auto map = std::make_shared<std::map<std::string, Reply>>(table.begin(), table.end());
  return [map](int fd, const SeenRequest& req) {
    auto it = map->find(req.target);
    if (it == map->end()) {
      send_all(fd, http_head(404, {"Content-Length: 0"}));
      return;
    }
    // Headers go out just as listed. A reply without Content-Length ends for the client when the
    // connection closes.
    send_all(fd, http_head(it->second.status, it->second.headers) + it->second.body);
  };
}

// The same 16384 bytes are sent over and over, so stream position p holds byte p % 16384 of
// pattern_bytes(16384). The count also rises when the peer leaves during the head.
FakeUpstream::Handler FakeUpstream::endless(std::string head, std::atomic<int>* ended) {
  return [head, ended](int fd, const SeenRequest&) {
    std::string chunk = pattern_bytes(16384);
    if (send_all(fd, head)) {
      while (send_all(fd, chunk)) {
      }
    }
    if (ended) ++*ended;
  };
}

RawClient::RawClient(uint16_t port, int receive_buffer, std::chrono::milliseconds read_limit) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, because the window offered to the server is settled from then on. A small
  // buffer makes the server's sends block sooner.
  if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  set_receive_limit(fd_, read_limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) { return fd_ >= 0 && send_all(fd_, bytes); }

// Bytes behind the blank line stay in pending_ for the next read. A read that runs into the read
// limit also gives "", and what had come so far is kept.
std::string RawClient::read_head() {
  char buf[4096];
  for (;;) {
    size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      return head;
    }
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

// Takes from pending_ first and never asks the socket for more than is still missing. With 5 bytes
// pending and n = 8, recv may return 3 at most, so nothing needs to be put back.
std::string RawClient::read_bytes(size_t n) {
  std::string out = pending_.substr(0, std::min(n, pending_.size()));
  pending_.erase(0, out.size());
  char buf[16384];
  while (out.size() < n) {
    ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

std::string RawClient::read_to_end(std::chrono::milliseconds limit) {
  std::string out = std::move(pending_);
  pending_.clear();
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  // The clock is checked only between reads, and one read may last the whole read limit. With the
  // defaults a silent server is given up at about 40 s: reads end at 20 s and 40 s, and only the
  // second is past 30 s.
  while (std::chrono::steady_clock::now() < end) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    // EAGAIN here means the read limit passed in silence, not that the server closed, so ended_
    // stays false.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    ended_ = true;  // orderly close, or a reset
    break;
  }
  return out;
}

}  // namespace kovrix::test
