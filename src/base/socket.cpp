#include "base/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kovrix::net {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Gives 1 when ready, 0 on time-out and -1 on error. poll reports POLLERR and POLLHUP unasked, so
// a broken socket also counts as ready and the next recv or send brings out the error.
int wait_for(int fd, short events, int timeout_ms) {
  pollfd pfd{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

}  // namespace

int listen_loopback(uint16_t port, int backlog) {
  // The owner closes the socket on each early return; release hands it to the caller on success.
  Socket fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  // Lets a restarted player take its old port back while the last relays sit in TIME_WAIT; a port
  // another program listens on still fails.
  int one = 1;
  (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  if (::listen(fd.get(), backlog) != 0) return -1;
  return fd.release();
}

// After listening on port 0 this tells which port the system picked.
int local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and the caller needs the reason connect failed.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// accept4 sets both flags as the descriptor is created, leaving no moment in which a program
// started by another thread could inherit it.
int accept(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The descriptor stays open, so its number cannot be reused while another thread is still in
// accept.
void stop_listener(int listener) { ::shutdown(listener, SHUT_RDWR); }

long send_some(int fd, const char* data, size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long recv_within(int fd, char* data, size_t size, int timeout_ms) {
  int ready = wait_for(fd, POLLIN, timeout_ms);
  // poll does not set errno on a time-out, so the caller could not tell it from an error without
  // this.
  if (ready == 0) errno = EAGAIN;
  if (ready <= 0) return -1;
  long n;
  do {
    n = ::recv(fd, data, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

int wait_writable(int fd, int timeout_ms) { return wait_for(fd, POLLOUT, timeout_ms); }

int wait_readable(Watch* watches, size_t count, int timeout_ms) {
  std::vector<pollfd> fds;
  fds.reserve(count);
  for (size_t i = 0; i < count; ++i) fds.push_back(pollfd{watches[i].fd, POLLIN, 0});
  // A signal is not retried here: the call returns -1 and each ready flag is false.
  int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  for (size_t i = 0; i < count; ++i) watches[i].ready = ready > 0 && fds[i].revents != 0;
  return ready;
}

bool hung_up(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  // The zero time-out makes poll only look, and as nothing is received, queued bytes stay for a
  // later read.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void close(int fd) { ::close(fd); }

bool peer_gone(int err) { return err == ESHUTDOWN || err == ENOTCONN; }

}  // namespace kovrix::net
