// A listening TCP socket on a loopback address whose accept loop hands every connection to a
// handler on its own detached thread. It can stop listening (the port then refuses) and start
// again on the same port.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace standin {

class Listener {
public:
  using Handler = std::function<void(int fd)>;

  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Binds and listens; port 0 lets the system choose. Throws std::runtime_error with the reason.
  void open(const std::string& address, int port, Handler handler);
  // Stops accepting and closes the socket; new connections are refused.
  void close();
  bool is_open() const { return fd_.load() >= 0; }
  int port() const { return port_.load(); }

private:
  void accept_loop(int fd);

  std::mutex mu_;  // serialises open and close
  std::atomic<int> fd_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<int> port_{0};
  Handler handler_;
};

// Live connection count over all listeners; past the cap new connections are closed at once.
constexpr int kMaxConnections = 512;
extern std::atomic<int> g_connections;

}  // namespace standin
