// Winsock behind the neutral socket calls. Differences handled here: Winsock reports failures
// through WSAGetLastError (translated to errno), closes with closesocket, has no MSG_NOSIGNAL or
// MSG_DONTWAIT (accepted sockets are made non-blocking instead; Windows never signals a closed
// peer), polls with WSAPoll, and only closing a listener wakes a thread blocked in accept (under
// Wine shutdown does not).
#include "base/socket.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

namespace kovrix::net {
namespace {

void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

int translate(int wsa) {
  switch (wsa) {
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAEINTR: return EINTR;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAENOTCONN: return ENOTCONN;
    case WSAESHUTDOWN: return EPIPE;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEACCES: return EACCES;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAENOTSOCK:
    case WSAEINVAL: return EINVAL;
    default: return EIO;
  }
}

int failed() {
  errno = translate(WSAGetLastError());
  return -1;
}

// Listeners closed by stop_listener: their owner's close must not close a socket that has since
// been given the same number.
std::mutex STOPPED_LOCK;
std::set<int> STOPPED;
// How often a wait on listeners looks whether one was stopped.
constexpr int kStopCheckMs = 200;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int new_socket() {
  start_winsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return failed();
  // Not inherited by programs this one starts (Wine refuses WSASocket's flag for this).
  (void)SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
}

int wait_for(int fd, short events, int timeout_ms) {
  WSAPOLLFD pfd{static_cast<SOCKET>(fd), events, 0};
  int ready = WSAPoll(&pfd, 1, timeout_ms);
  if (ready == SOCKET_ERROR) return failed();
  return ready;
}

}  // namespace

int listen_loopback(uint16_t port, int backlog) {
  int fd = new_socket();
  if (fd < 0) return -1;
  Socket owner(fd);
  BOOL one = TRUE;
  (void)setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                   sizeof one);
  sockaddr_in addr = loopback(port);
  if (::bind(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed();
  if (::listen(static_cast<SOCKET>(fd), backlog) != 0) return failed();
  return owner.release();
}

int local_port(int fd) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return failed();
  return ntohs(addr.sin_port);
}

int connect_loopback(uint16_t port) {
  int fd = new_socket();
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(port);
  if (::connect(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = translate(WSAGetLastError());
    closesocket(static_cast<SOCKET>(fd));
    errno = err;
    return -1;
  }
  return fd;
}

int accept(int listener) {
  SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    std::lock_guard<std::mutex> lock(STOPPED_LOCK);
    if (STOPPED.count(listener)) {
      errno = EINVAL;
      return -1;
    }
    return failed();
  }
  (void)SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long nonblocking = 1;
  (void)ioctlsocket(s, FIONBIO, &nonblocking);
  return static_cast<int>(s);
}

bool set_nonblocking(int fd) {
  u_long nonblocking = 1;
  return ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &nonblocking) == 0;
}

void stop_listener(int listener) {
  std::lock_guard<std::mutex> lock(STOPPED_LOCK);
  STOPPED.insert(listener);
  closesocket(static_cast<SOCKET>(listener));
}

long send_some(int fd, const char* data, size_t size) {
  int chunk = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
  int n = ::send(static_cast<SOCKET>(fd), data, chunk, 0);
  if (n == SOCKET_ERROR) return failed();
  return n;
}

long recv_within(int fd, char* data, size_t size, int timeout_ms) {
  int ready = wait_for(fd, POLLRDNORM, timeout_ms);
  if (ready == 0) errno = EAGAIN;
  if (ready <= 0) return -1;
  int chunk = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
  for (;;) {
    int n = ::recv(static_cast<SOCKET>(fd), data, chunk, 0);
    if (n != SOCKET_ERROR) return n;
    if (WSAGetLastError() != WSAEWOULDBLOCK) return failed();
    // Readable but nothing yet (a non-blocking socket woken early): wait once more.
    if (wait_for(fd, POLLRDNORM, timeout_ms) <= 0) {
      errno = EAGAIN;
      return -1;
    }
  }
}

int wait_writable(int fd, int timeout_ms) { return wait_for(fd, POLLWRNORM, timeout_ms); }

int wait_readable(Watch* watches, size_t count, int timeout_ms) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(count);
  for (size_t i = 0; i < count; ++i) fds.push_back(WSAPOLLFD{static_cast<SOCKET>(watches[i].fd), POLLRDNORM, 0});
  // Closing a listener does not wake a poll waiting on it (not under Wine at least), so the wait goes
  // in short steps, between which a listener closed by stop_listener is reported as ready.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int step = kStopCheckMs;
    if (timeout_ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      step = static_cast<int>(std::clamp<long long>(left, 0, kStopCheckMs));
    }
    int ready = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), step);
    int marked = 0;
    bool stopped = false;
    {
      std::lock_guard<std::mutex> lock(STOPPED_LOCK);
      for (size_t i = 0; i < count; ++i) {
        bool closed = STOPPED.count(watches[i].fd) != 0;
        stopped = stopped || closed;
        watches[i].ready = closed || (ready > 0 && fds[i].revents != 0);
        marked += watches[i].ready ? 1 : 0;
      }
    }
    if (stopped) return marked;
    if (ready == SOCKET_ERROR) return failed();
    if (ready > 0) return ready;
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

bool hung_up(int fd) {
  // Winsock has no read-hang-up event: a readable socket whose next read would give 0 bytes is one
  // whose peer has closed.
  WSAPOLLFD pfd{static_cast<SOCKET>(fd), POLLRDNORM, 0};
  int ready = WSAPoll(&pfd, 1, 0);
  if (ready == SOCKET_ERROR) return false;
  if (ready == 0) return false;
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char byte;
  int n = ::recv(static_cast<SOCKET>(fd), &byte, 1, MSG_PEEK);
  if (n == 0) return true;
  return n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK;
}

void close(int fd) {
  {
    std::lock_guard<std::mutex> lock(STOPPED_LOCK);
    if (STOPPED.erase(fd)) return;  // closed by stop_listener already
  }
  closesocket(static_cast<SOCKET>(fd));
}

bool peer_gone(int err) { return err == EPIPE || err == ENOTCONN; }

}  // namespace kovrix::net
