// A loopback HTTP peer for the Windows units: each connection's request head is read, then handed
// with the socket to the test's answer function on a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.h"

namespace kovrix::fake {

// Sends all bytes on a blocking socket; false once the peer is gone.
inline bool send_text(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    long n = net::send_some(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EAGAIN) {
      if (net::wait_writable(fd, 5000) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the end of a request head (or the peer closes): the head's text.
inline std::string read_head(int fd, int timeout_ms = 5000) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    long n = net::recv_within(fd, buf, sizeof buf, timeout_ms);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

// Reads until the peer closes.
inline std::string read_all(int fd, int timeout_ms = 10000) {
  std::string out;
  char buf[16384];
  for (;;) {
    long n = net::recv_within(fd, buf, sizeof buf, timeout_ms);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class FakeServer {
 public:
  using Answer = std::function<void(int fd, const std::string& head)>;

  // port 0: any free port; a fixed one (the build's service address) for code that asks it.
  explicit FakeServer(Answer answer, uint16_t port = 0) : answer_(std::move(answer)) {
    listener_ = net::Socket(net::listen_loopback(port, 16));
    port_ = static_cast<uint16_t>(net::local_port(listener_.get()));
    accepter_ = std::thread([this] {
      for (;;) {
        int fd = net::accept(listener_.get());
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        connections_.emplace_back([this, fd] {
          net::Socket conn(fd);
          std::string head = read_head(fd);
          {
            std::lock_guard<std::mutex> heads_lock(mu_);
            heads_.push_back(head);
          }
          answer_(fd, head);
        });
      }
    });
  }
  ~FakeServer() {
    net::stop_listener(listener_.get());
    accepter_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard<std::mutex> lock(mu_);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
  }
  bool listening() const { return static_cast<bool>(listener_); }
  uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  Answer answer_;
  net::Socket listener_;
  uint16_t port_ = 0;
  std::thread accepter_;
  std::mutex mu_;
  std::vector<std::thread> connections_;
  std::vector<std::string> heads_;
};

}  // namespace kovrix::fake
