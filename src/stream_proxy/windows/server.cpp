// The loopback listener, its accept loop and the per-connection handler.
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/random.h"
#include "base/socket.h"
#include "stream_proxy/proxy.h"
#include "stream_proxy/wire.h"

namespace kovrix::proxy {

std::atomic<uint16_t> PROXY_PORT{0};
std::atomic<int> PROXY_LISTENER{-1};

namespace {

constexpr const char* kAcceptThreadName = "kovrix-stream-proxy";
constexpr int kBacklog = 128;
constexpr size_t kRequestBuffer = 8192;
constexpr size_t kKeyBytes = 16;
// Lines of the relay's log: a burst of failures is shown, a flood is counted.
constexpr int kLogBurst = 20;
constexpr auto kLogWindow = std::chrono::seconds(10);

// What the accept thread and the connection threads share.
struct Server {
  Upstreams upstreams;
  RelayLimits limits;
  std::string key;
  std::atomic<int> connections{0};
  LogLimiter log{kLogBurst, kLogWindow};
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
  if (!fd) return fail(os_error_text(errno));
  return fd;
}

// Serves one request. Returns a failure text for the log, or nothing.
std::optional<std::string> serve(int fd, const Server& server) {
  std::string buf(kRequestBuffer, '\0');
  long n = net::recv_within(fd, buf.data(), buf.size(), kRequestWaitMs);
  if (n == 0) return std::nullopt;  // the peer closed before asking anything
  if (n < 0) {
    if (net::peer_gone(errno)) return std::nullopt;
    return os_error_text(errno);
  }
  buf.resize(static_cast<size_t>(n));

  ParsedRequest req = parse_request(buf);
  auto target = target_under_key(req.target, server.key);
  if (!target) {
    (void)send_all(fd, kRefusedAnswer);
    return std::string("refused a request without the relay's key");
  }
  req.target = std::move(*target);
  if (req.kind == RequestKind::Stream) req.mount = mount_from_target(req.target);
  if (req.kind == RequestKind::Options || req.kind == RequestKind::Head) {
    static const std::string options = preflight_answer("HTTP/1.1 204 No Content");
    static const std::string head = preflight_answer("HTTP/1.1 200 OK");
    (void)send_all(fd, req.kind == RequestKind::Options ? options : head);
    return std::nullopt;
  }
  if (!req.mount) return "bad path: " + req.target;
  Status relayed = relay_stream(fd, *req.mount, server.upstreams, server.limits);
  if (!relayed) return relayed.error();
  return std::nullopt;
}

void handle_connection(net::Socket conn, std::shared_ptr<Server> server) noexcept {
  try {
    std::optional<std::string> failure;
    try {
      failure = serve(conn.get(), *server);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    conn.reset();
    if (failure) server->log.log("stream proxy: " + *failure);
  } catch (...) {
    // Only allocation can fail here; the connection closes with conn either way.
  }
  --server->connections;
}

bool resource_exhausted(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Logging builds a string; when memory is what ran out, the line is lost rather than the process.
void log_os_error(Server& server, const char* what, int err) noexcept {
  try {
    server.log.log(what + os_error_text(err));
  } catch (...) {
  }
}

void accept_loop(net::Socket listener, std::shared_ptr<Server> server) noexcept {
  // Linux keeps at most 15 bytes of a thread name; tools then show "kovrix-stream-p".
  char name[16] = {0};
  std::string_view full = kAcceptThreadName;
  full.copy(name, sizeof name - 1);
  (void)pthread_setname_np(pthread_self(), name);

  for (;;) {
    int fd = net::accept(listener.get());
    if (fd < 0) {
      int err = errno;
      if (err == EINTR) continue;
      if (err == EINVAL) return;  // shut down by stop_stream_proxy
      log_os_error(*server, "stream proxy accept: ", err);
      // Out of descriptors or memory the pending connection stays queued and accept fails again at
      // once; a short pause keeps that from spinning a core and flooding the log.
      if (resource_exhausted(err)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Idle connections must not use up threads and descriptors: past the bound, close at once.
    if (server->connections.load() >= kMaxConnections) {
      net::close(fd);
      server->log.log("stream proxy: too many connections, one closed");
      continue;
    }
    ++server->connections;
    try {
      std::thread([fd, server] { handle_connection(net::Socket(fd), server); }).detach();
    } catch (const std::system_error& e) {
      // Out of threads: a connection without a handler must not stay open.
      --server->connections;
      net::close(fd);
      log_os_error(*server, "stream proxy: connection thread: ", e.code().value());
    } catch (...) {
      --server->connections;
      net::close(fd);
      log_os_error(*server, "stream proxy: connection thread: ", ENOMEM);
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
      std::thread([server]() noexcept {
        try {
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
  return start(options, &PROXY_PORT);
}

void stop_stream_proxy() {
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
