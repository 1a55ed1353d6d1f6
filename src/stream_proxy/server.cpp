// The loopback listener, its accept loop (which also waits for each connection's request) and the
// stream threads.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/random.h"
#include "base/socket.h"
#include "stream_proxy/proxy.h"

namespace kovrix::proxy {

std::atomic<uint16_t> PROXY_PORT{0};
std::atomic<int> PROXY_LISTENER{-1};

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAcceptThreadName = "kovrix-stream-proxy";
constexpr int kBacklog = 128;
constexpr size_t kRequestBuffer = 8192;
constexpr size_t kKeyBytes = 16;
// Lines of the relay's log: a burst of failures is shown, a flood is counted.
constexpr int kLogBurst = 20;
constexpr auto kLogWindow = std::chrono::seconds(10);
// Connections waiting for their request at once; past this the oldest is closed. The page sends its
// request right after connecting, so only a flood of silent sockets ever reaches the oldest.
constexpr size_t kMaxWaiting = 64;

// What the accept thread and the stream threads share.
struct Server {
  Upstreams upstreams;
  RelayLimits limits;
  std::string key;
  std::atomic<int> streams{0};  // stream requests being served, each on its own thread
  LogLimiter log{kLogBurst, kLogWindow};
};

// Warm-ups waiting before their request, and stop_stream_proxy, which ends their wait and skips
// them. Never destroyed: a detached warm-up may still wait on it while the process ends.
struct WarmUpWait {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t stops = 0;  // stop_stream_proxy calls so far
};

WarmUpWait& warm_up_wait() {
  static auto* wait = new WarmUpWait;
  return *wait;
}

uint64_t warm_up_stops() {
  WarmUpWait& w = warm_up_wait();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.stops;
}

// Ends the wait of every waiting warm-up, which then skips its request.
void skip_waiting_warm_ups() {
  WarmUpWait& w = warm_up_wait();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.stops;
  }
  w.cv.notify_all();
}

// Whether a warm-up started when `stops` relays had been stopped may go ahead after `delay_ms`:
// false when a stop came in between.
bool wait_before_warm_up(int delay_ms, uint64_t stops) {
  WarmUpWait& w = warm_up_wait();
  std::unique_lock<std::mutex> lock(w.mutex);
  return !w.cv.wait_for(lock, std::chrono::milliseconds(delay_ms), [&w, stops] { return w.stops != stops; });
}

// A connection whose request has not arrived yet. It holds no thread and no relay slot.
struct Waiting {
  net::Socket fd;
  Clock::time_point deadline;
};

constexpr std::string_view kRefusedAnswer =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// 32 hexadecimal digits from the system's random source.
Result<std::string> random_key() {
  unsigned char bytes[kKeyBytes];
  Status filled = random_bytes(bytes, sizeof bytes);
  if (!filled) return fail(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

// This run's key for the program's own relay: made once, never changed.
const Result<std::string>& run_key() {
  static const Result<std::string> key = random_key();
  return key;
}

std::string preflight_answer(const char* status) {
  std::string a = status;
  a += "\r\n";
  a += "Content-Type: audio/mpeg\r\n";
  a += "Cache-Control: no-cache, no-store\r\n";
  a += "Access-Control-Allow-Origin: *\r\n";
  a += "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n";
  a += "Access-Control-Allow-Headers: *\r\n";
  a += "Connection: close\r\n";
  a += "\r\n";
  return a;
}

// Binds and listens on 127.0.0.1:port. Only the loopback address: the relay must never be reachable
// from another machine.
Result<net::Socket> listen_on(uint16_t port) {
  net::Socket fd(net::listen_loopback(port, kBacklog));
  if (!fd || !net::set_nonblocking(fd.get())) return fail(os_error_text(errno));
  return fd;
}

// Answers that fit into a fresh connection's empty send buffer: written at once, never waited for,
// so the accept thread is never held by a peer that does not read.
void answer_now(int fd, std::string_view bytes) {
  long n;
  do {
    n = net::send_some(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
}

void serve_stream(net::Socket conn, std::string mount, std::shared_ptr<Server> server) noexcept {
  try {
    std::optional<std::string> failure;
    try {
      Status relayed = relay_stream(conn.get(), mount, server->upstreams, server->limits);
      if (!relayed) failure = relayed.error();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    conn.reset();
    if (failure) server->log.log("stream proxy: " + *failure);
  } catch (...) {
    // Only allocation can fail here; the connection closes with conn either way.
  }
  --server->streams;
}

// Logging builds a string; when memory is what ran out, the line is lost rather than the process.
void log_text(Server& server, const std::string& text) noexcept {
  try {
    server.log.log(text);
  } catch (...) {
  }
}

void log_os_error(Server& server, const char* what, int err) noexcept {
  try {
    log_text(server, what + os_error_text(err));
  } catch (...) {
  }
}

// Hands a stream request to a thread of its own, within the bound on streams.
void start_stream(net::Socket conn, std::string mount, const std::shared_ptr<Server>& server) {
  if (server->streams.load() >= kMaxConnections) {
    log_text(*server, "stream proxy: too many streams, one closed");
    return;  // conn closes
  }
  ++server->streams;
  int fd = conn.release();
  try {
    std::thread([fd, mount = std::move(mount), server]() mutable {
      serve_stream(net::Socket(fd), std::move(mount), std::move(server));
    }).detach();
  } catch (const std::system_error& e) {
    // Out of threads: a connection without a handler must not stay open.
    --server->streams;
    net::close(fd);
    log_os_error(*server, "stream proxy: connection thread: ", e.code().value());
  } catch (...) {
    --server->streams;
    net::close(fd);
    log_os_error(*server, "stream proxy: connection thread: ", ENOMEM);
  }
}

// The one read of a request. Returns false while the connection is still waiting for it.
bool take_request(Waiting& w, const std::shared_ptr<Server>& server) {
  std::string buf(kRequestBuffer, '\0');
  long n;
  do {
    n = net::recv_within(w.fd.get(), buf.data(), buf.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n == 0) return true;  // the peer closed before asking anything
  if (n < 0) {
    if (!net::peer_gone(errno)) log_os_error(*server, "stream proxy: ", errno);
    return true;
  }
  buf.resize(static_cast<size_t>(n));

  ParsedRequest req = parse_request(buf);
  auto target = target_under_key(req.target, server->key);
  if (!target) {
    answer_now(w.fd.get(), kRefusedAnswer);
    log_text(*server, "stream proxy: refused a request without the relay's key");
    return true;
  }
  if (req.kind == RequestKind::Options || req.kind == RequestKind::Head) {
    static const std::string options = preflight_answer("HTTP/1.1 204 No Content");
    static const std::string head = preflight_answer("HTTP/1.1 200 OK");
    answer_now(w.fd.get(), req.kind == RequestKind::Options ? options : head);
    return true;
  }
  auto mount = mount_from_target(*target);
  if (!mount) {
    log_text(*server, "stream proxy: bad path: " + *target);
    return true;
  }
  start_stream(std::move(w.fd), std::move(*mount), server);
  return true;
}

bool resource_exhausted(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Accepts what the listener holds. Returns false once the listener was shut down.
bool accept_ready(int listener, std::deque<Waiting>& waiting, Server& server) {
  for (;;) {
    int fd = net::accept(listener);
    if (fd < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return true;
      if (err == EINVAL) return false;  // shut down by stop_stream_proxy
      log_os_error(server, "stream proxy accept: ", err);
      // Out of descriptors or memory the pending connection stays queued and accept fails again at
      // once; a short pause keeps that from spinning a core and flooding the log.
      if (resource_exhausted(err)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return true;
    }
    if (waiting.size() >= kMaxWaiting) {
      waiting.pop_front();
      log_text(server, "stream proxy: too many connections without a request, the oldest closed");
    }
    waiting.push_back(Waiting{net::Socket(fd), Clock::now() + std::chrono::milliseconds(kRequestWaitMs)});
  }
}

// The accept thread: accepts connections and waits for their requests itself, so that a socket
// that never asks (or asks without the key) costs a descriptor for a short while and nothing else.
// Only a stream request that names the key gets a thread.
void accept_loop(net::Socket listener, std::shared_ptr<Server> server) noexcept {
  // Linux keeps at most 15 bytes of a thread name; tools then show "kovrix-stream-p".
  char name[16] = {0};
  std::string_view full = kAcceptThreadName;
  full.copy(name, sizeof name - 1);
  (void)pthread_setname_np(pthread_self(), name);

  std::deque<Waiting> waiting;
  std::vector<net::Watch> fds;
  for (;;) {
    try {
      fds.assign(1, net::Watch{listener.get()});
      for (const Waiting& w : waiting) fds.push_back(net::Watch{w.fd.get()});
      int timeout = -1;
      if (!waiting.empty()) {
        // Deadlines are in arrival order, so the first one is the nearest.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(waiting.front().deadline - Clock::now());
        timeout = static_cast<int>(std::max<long long>(0, left.count()));
      }
      int ready = net::wait_readable(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) {
        log_os_error(*server, "stream proxy accept: ", errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::deque<Waiting> still;
      const auto now = Clock::now();
      for (size_t i = 0; i < waiting.size(); ++i) {
        Waiting& w = waiting[i];
        if (ready > 0 && fds[i + 1].ready && take_request(w, server)) continue;
        if (now >= w.deadline) {
          log_text(*server, "stream proxy: no request within " + std::to_string(kRequestWaitMs) + " ms");
          continue;
        }
        still.push_back(std::move(w));
      }
      waiting.swap(still);
      if (ready > 0 && fds[0].ready && !accept_ready(listener.get(), waiting, *server)) return;
    } catch (...) {
      // Out of memory: the connections waiting now are dropped, the listener goes on.
      waiting.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

Result<uint16_t> start(const ServerOptions& options, std::atomic<uint16_t>* port_slot) {
  std::optional<net::Socket> listener;
  std::string last_error;
  for (uint16_t port : options.ports) {
    auto bound = listen_on(port);
    if (bound) {
      listener.emplace(std::move(*bound));
      break;
    }
    last_error = bound.error();
  }
  if (!listener) {
    auto bound = listen_on(0);
    if (!bound) {
      return fail("stream proxy bind failed (" + last_error + "; ephemeral: " + bound.error() + ")");
    }
    listener.emplace(std::move(*bound));
  }

  int bound_port = net::local_port(listener->get());
  if (bound_port < 0) return fail(os_error_text(errno));  // the listener closes on return
  auto port = static_cast<uint16_t>(bound_port);
  if (port_slot) port_slot->store(port, std::memory_order_relaxed);

  auto server = std::make_shared<Server>();
  server->upstreams = options.upstreams;
  server->limits = options.limits;
  server->key = options.key;
  if (server->key.empty()) {
    auto key = random_key();
    if (!key) return fail(key.error());
    server->key = std::move(*key);
  }
  if (port_slot) PROXY_LISTENER.store(listener->get());
  try {
    std::thread(accept_loop, std::move(*listener), server).detach();
  } catch (const std::system_error& e) {
    // Nothing listens on the port now, so the page must not be told about it.
    if (port_slot) port_slot->store(0, std::memory_order_relaxed);
    if (port_slot) PROXY_LISTENER.store(-1);
    return fail(os_error_text(e.code().value()));
  }

  log_line("stream proxy on http://127.0.0.1:" + std::to_string(port));

  if (options.warm_up) {
    try {
      std::thread([server, delay_ms = options.warm_up_delay_ms, stops = warm_up_stops()]() noexcept {
        try {
          if (delay_ms > 0 && !wait_before_warm_up(delay_ms, stops)) return;
          warm_up_upstream(server->upstreams);
        } catch (...) {
        }
      }).detach();
    } catch (...) {
      // The warm-up only saves time on the first play; the relay works without it.
    }
  }
  return port;
}

}  // namespace

Result<uint16_t> start_stream_proxy() {
  if (!run_key()) return fail(run_key().error());
  ServerOptions options;
  options.key = *run_key();
  options.warm_up_delay_ms = kProgramWarmUpDelayMs;
  return start(options, &PROXY_PORT);
}

void stop_stream_proxy() {
  skip_waiting_warm_ups();
  PROXY_PORT.store(0, std::memory_order_relaxed);
  int fd = PROXY_LISTENER.exchange(-1);
  // Wakes the accept thread, which then closes the listener and ends.
  if (fd >= 0) net::stop_listener(fd);
}

Result<uint16_t> start_server(const ServerOptions& options) { return start(options, nullptr); }

std::string stream_proxy_base() {
  uint16_t port = PROXY_PORT.load(std::memory_order_relaxed);
  if (port == 0) return "";
  // The key exists: the port is only ever set by a start that had it.
  return "http://127.0.0.1:" + std::to_string(port) + "/" + *run_key();
}

}  // namespace kovrix::proxy
