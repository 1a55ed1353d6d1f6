/*
 * Accepts connections on a background thread and runs the handler for each accepted one on a
 * detached thread. open and close exclude each other through a mutex, and the accept loop learns
 * of a stop through an atomic flag. The handler owns the descriptor it gets and must close it;
 * connections already running go on after close.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace standin {

std::atomic<int> g_connections{0};

Listener::~Listener() { close(); }

void Listener::open(const std::string& address, int port, Handler handler) {
  std::lock_guard lock(mu_);
  if (fd_.load() >= 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bad address " + address);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    throw std::runtime_error(address + ":" + std::to_string(port) + ": " + std::strerror(e));
  }
  if (::listen(fd, 128) != 0) {
    int e = errno;
    ::close(fd);
    throw std::runtime_error(std::string("listen: ") + std::strerror(e));
  }
  // With port 0 the system has picked a number; read it back. port_ survives close, so a caller
  // can reopen on the same port.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  handler_ = std::move(handler);
  stop_ = false;
  fd_ = fd;
  thread_ = std::thread([this, fd] { accept_loop(fd); });
}

void Listener::close() {
  std::lock_guard lock(mu_);
  if (fd_.load() < 0) return;
  stop_ = true;
  // Join before closing the descriptor, otherwise the loop could poll a number the system has
  // already given to something else.
  if (thread_.joinable()) thread_.join();
  ::close(fd_.exchange(-1));
}

void Listener::accept_loop(int fd) {
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms timeout bounds how long close waits for the loop to see stop_.
    int r = ::poll(&p, 1, 100);
    if (r <= 0) continue;
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // Out of descriptors and similar: back off instead of spinning.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) ::usleep(50 * 1000);
      continue;
    }
    if (g_connections.load() >= kMaxConnections) {
      ::close(c);
      continue;
    }
    // Counted before the thread starts, so the cap check above sees connections whose threads have
    // not run yet.
    ++g_connections;
    try {
      std::thread([h = handler_, c] {
        h(c);
        --g_connections;
      }).detach();
    } catch (const std::system_error&) {
      --g_connections;
      ::close(c);
    }
  }
}

}  // namespace standin
