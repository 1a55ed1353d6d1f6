// TCP sockets on the loopback interface, the same calls on every system. A socket is an int (-1:
// none). A failed call returns -1 and leaves a POSIX error number in errno (EAGAIN, EINTR,
// ECONNRESET, ...); on Windows Winsock's numbers are translated to those. No call raises SIGPIPE,
// and no socket is inherited by a program this one starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kovrix::net {

// A listening socket on 127.0.0.1:port (0: the system picks one). A port another program listens
// on fails, also on Windows (exclusive use there: its reuse option would let us share it).
int listen_loopback(uint16_t port, int backlog);
// The local port of a bound socket, or -1.
int local_port(int fd);
// A connection to 127.0.0.1:port, blocking.
int connect_loopback(uint16_t port);
// Takes the next connection, waiting for it unless the listener is non-blocking (then EAGAIN when
// none is queued). The connection is non-blocking. After stop_listener on the same socket it fails
// with EINVAL.
int accept(int listener);
// Makes calls on the socket return at once instead of waiting. False on failure.
bool set_nonblocking(int fd);
// Wakes a thread waiting in accept on the listener (Winsock only wakes it by closing the socket;
// the owner's later close is then a no-op). The owner still closes it.
void stop_listener(int listener);

// Sends what the system takes at once, without waiting: the count, or -1 (EAGAIN when full).
long send_some(int fd, const char* data, size_t size);
// Receives at most size bytes, waiting at most timeout_ms for the first one (EAGAIN on time-out;
// Wine ignores a socket's own receive time-out, so the wait is done here). 0: the peer closed.
long recv_within(int fd, char* data, size_t size, int timeout_ms);
// Waits until the socket can take more bytes: 1 ready, 0 time-out, -1 error.
int wait_writable(int fd, int timeout_ms);

// One socket of wait_readable: ready turns true when it has bytes, a connection to take, or its
// peer has gone.
struct Watch {
  int fd = -1;
  bool ready = false;
};
// Waits at most timeout_ms (-1: without limit) until one of the sockets is ready: the count of ready
// ones, 0 on time-out, -1 on error. A listener closed by stop_listener counts as ready.
int wait_readable(Watch* watches, size_t count, int timeout_ms);
// True once the peer has hung up or the connection broke, without waiting. Bytes the peer may still
// send are left alone.
bool hung_up(int fd);
void close(int fd);
// Whether a receive failure only means the peer is gone (nothing worth a log line).
bool peer_gone(int err);

// Owns a socket and closes it once.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Socket() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) net::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace kovrix::net
