// Test peers on 127.0.0.1: a tiny HTTP server standing in for a remote service, and a raw client
// that talks to a local server byte for byte.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kovrix::test {

using namespace std::chrono_literals;

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::vector<std::string> header_names() const;
  std::string header(std::string_view name) const;  // first value, "" when absent
};

// Writes everything; false once the peer is gone.
bool send_all(int fd, std::string_view bytes);

// "HTTP/1.1 <status> X\r\n" + each header line + "\r\n".
std::string http_head(int status, const std::vector<std::string>& headers);

// Bytes that change from position to position, so a misplaced or repeated chunk shows.
std::string pattern_bytes(size_t n, uint32_t seed = 1);

// A port on 127.0.0.1 that nothing listens on (connections are refused).
uint16_t closed_port();

// Polls cond every 10 ms until it holds or the limit passes.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s);

class FakeUpstream {
 public:
  // Runs on the connection's own thread after the request head was read. The connection is closed
  // when it returns. stopping() turns true when the server is being torn down.
  using Handler = std::function<void(int fd, const SeenRequest& req)>;

  explicit FakeUpstream(Handler handler);
  ~FakeUpstream();
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> requests() const;
  // Handlers that have returned (their connection then closes).
  int finished() const { return finished_.load(); }
  bool stopping() const { return stopping_.load(); }

  // Replies with one fixed answer per target; unknown targets get 404.
  struct Reply {
    int status = 200;
    std::vector<std::string> headers;
    std::string body;
  };
  static Handler routes(std::vector<std::pair<std::string, Reply>> table);
  // Sends the head, then the pattern forever until the peer goes away; counts streams that ended.
  static Handler endless(std::string head, std::atomic<int>* ended = nullptr);
  // Sends the answer one byte per step; counts peers that went away before the last byte.
  static Handler trickle(std::string answer, std::chrono::milliseconds step, std::atomic<int>* left = nullptr);

 private:
  void accept_loop();

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> finished_{0};
  mutable std::mutex mu_;
  std::vector<SeenRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A raw client connection to 127.0.0.1:port. Every read gives up after read_limit.
class RawClient {
 public:
  explicit RawClient(uint16_t port, int receive_buffer = 0,
                     std::chrono::milliseconds read_limit = 20s);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(std::string_view bytes);
  // Up to and including the blank line; "" when the connection ended first.
  std::string read_head();
  // Exactly n bytes unless the connection ends or the read limit passes first.
  std::string read_bytes(size_t n);
  // Everything until the server closes. ended() tells whether it did close within the limit.
  std::string read_to_end(std::chrono::milliseconds limit = 30s);
  bool ended() const { return ended_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
  std::string pending_;
};

}  // namespace kovrix::test
