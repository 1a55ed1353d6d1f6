// Relay benchmark: the same fast loopback upstream read directly and through the relay.
//
//   relay_bench [--runs N] [--mb MB] [--ttfb N] [--streams N] [--hold S]
//
// The relay runs in a child process (this program with "serve <upstream port>") so its CPU time,
// memory and threads are its own; the upstream and the reading client live in this process.
// Reports medians over the runs:
//   throughput ratio      relay MB/s / direct MB/s
//   added first byte      median time to first body byte through the relay minus direct
//   relay CPU per MB      user+system time of the relay process per relayed MB
//   held connections      N page connections whose relays are all in the streaming phase at once,
//                         with the upstream silent, held S seconds: relay RSS and thread count
//   release               then the upstream sends on every connection: the newest relay keeps
//                         streaming, the others end at their next chunk
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stream_proxy/proxy.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int listen_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0) {
    perror("listen");
    std::exit(1);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// ---- The upstream: /live/fast sends as fast as the reader takes it; /live/park sends its head,
// stays silent until released, then sends 16 KiB every 100 ms. ----

std::atomic<bool> g_release{false};

void serve_upstream(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    head.append(buf, static_cast<size_t>(n));
  }
  bool park = head.find(" /live/park") != std::string::npos;
  const char* answer = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n";
  static const std::string chunk(65536, '\x55');
  if (send_all(fd, answer, strlen(answer))) {
    if (park) {
      while (!g_release) std::this_thread::sleep_for(50ms);
      while (send_all(fd, chunk.data(), 16384)) std::this_thread::sleep_for(100ms);
    } else {
      while (send_all(fd, chunk.data(), chunk.size())) {
      }
    }
  }
  ::close(fd);
}

void run_upstream(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(serve_upstream, fd).detach();
  }
}

// ---- The relay process ----

constexpr const char* kRelayKey = "bench";

int serve_relay(uint16_t upstream_port) {
  std::string up = "http://127.0.0.1:" + std::to_string(upstream_port);
  kovrix::proxy::ServerOptions options;
  options.ports = {};
  options.upstreams = {up, up, up};
  options.warm_up = false;
  options.key = kRelayKey;
  auto port = kovrix::proxy::start_server(options);
  if (!port) {
    fprintf(stderr, "relay: %s\n", port.error().c_str());
    return 1;
  }
  printf("port %u\n", static_cast<unsigned>(*port));
  fflush(stdout);
  for (;;) pause();
}

struct RelayProcess {
  pid_t pid = 0;
  uint16_t port = 0;
};

RelayProcess spawn_relay(const char* self, uint16_t upstream_port) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string p = std::to_string(upstream_port);
  const char* argv[] = {self, "serve", p.c_str(), nullptr};
  RelayProcess relay;
  if (posix_spawn(&relay.pid, self, &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    perror("spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char line[64] = {0};
  ssize_t n = ::read(out[0], line, sizeof line - 1);
  ::close(out[0]);
  unsigned port = 0;
  if (n <= 0 || sscanf(line, "port %u", &port) != 1) {
    fprintf(stderr, "relay did not start\n");
    std::exit(1);
  }
  relay.port = static_cast<uint16_t>(port);
  return relay;
}

// User + system CPU seconds of a process.
double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close_paren = all.rfind(')');
  std::istringstream rest(all.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/<pid>/status ("VmRSS", "Threads"), as a number.
long status_field(pid_t pid, const std::string& name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

// Asks for a stream and reads past the response head. Returns the socket, or -1.
int open_stream(uint16_t port, const char* mount, std::string* first_body = nullptr) {
  int fd = connect_loopback(port);
  if (fd < 0) return -1;
  // The relay's key leads the path (the upstream here ignores it when asked directly).
  std::string req = std::string("GET /") + kRelayKey + "/live/" + mount + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (!send_all(fd, req.data(), req.size())) {
    ::close(fd);
    return -1;
  }
  std::string got;
  char buf[4096];
  for (;;) {
    size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos && (!first_body || got.size() > end + 4)) {
      if (first_body) *first_body = got.substr(end + 4);
      return fd;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    got.append(buf, static_cast<size_t>(n));
  }
}

// Reads `bytes` body bytes of a fast stream; returns MB/s.
double read_rate(uint16_t port, size_t bytes) {
  auto start = Clock::now();
  std::string first;
  int fd = open_stream(port, "fast", &first);
  if (fd < 0) return 0;
  size_t got = first.size();
  static std::vector<char> buf(1 << 16);
  while (got < bytes) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  double s = seconds_since(start);
  ::close(fd);
  return static_cast<double>(got) / 1e6 / s;
}

double first_byte_seconds(uint16_t port) {
  auto start = Clock::now();
  std::string first;
  int fd = open_stream(port, "fast", &first);
  double s = seconds_since(start);
  if (fd >= 0) ::close(fd);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 3 && std::string(argv[1]) == "serve") return serve_relay(static_cast<uint16_t>(std::atoi(argv[2])));

  int runs = 5, ttfb_runs = 40, streams = 200, hold = 27;
  double mb = 512;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--runs") runs = std::atoi(argv[i + 1]);
    else if (k == "--mb") mb = std::atof(argv[i + 1]);
    else if (k == "--ttfb") ttfb_runs = std::atoi(argv[i + 1]);
    else if (k == "--streams") streams = std::atoi(argv[i + 1]);
    else if (k == "--hold") hold = std::atoi(argv[i + 1]);
  }
  // The relays' read time-out is 30 s; a silent upstream held longer would end them.
  hold = std::min(hold, 28);

  uint16_t upstream_port = 0;
  int listener = listen_loopback(upstream_port);
  std::thread(run_upstream, listener).detach();
  RelayProcess relay = spawn_relay("/proc/self/exe", upstream_port);
  auto bytes = static_cast<size_t>(mb * 1e6);

  printf("relay benchmark: %d runs of %.0f MB, %d first-byte samples, %d held connections for %d s\n",
         runs, mb, ttfb_runs, streams, hold);

  std::vector<double> direct_rates, relay_rates, ratios, cpu_per_mb;
  for (int r = 0; r < runs; ++r) {
    double d = read_rate(upstream_port, bytes);
    double cpu0 = cpu_seconds(relay.pid);
    double v = read_rate(relay.port, bytes);
    std::this_thread::sleep_for(200ms);  // let the relay notice the closed page before reading its CPU
    double cpu = cpu_seconds(relay.pid) - cpu0;
    direct_rates.push_back(d);
    relay_rates.push_back(v);
    ratios.push_back(v / d);
    cpu_per_mb.push_back(cpu * 1000 / mb);
  }
  printf("throughput direct      %8.0f MB/s (median)\n", median(direct_rates));
  printf("throughput via relay   %8.0f MB/s (median)\n", median(relay_rates));
  printf("throughput ratio       %8.3f (relay / direct, median of %d)\n", median(ratios), runs);
  printf("relay CPU per MB       %8.3f ms (median)\n", median(cpu_per_mb));

  std::vector<double> direct_first, relay_first;
  for (int r = 0; r < ttfb_runs; ++r) {
    direct_first.push_back(first_byte_seconds(upstream_port));
    relay_first.push_back(first_byte_seconds(relay.port));
  }
  double df = median(direct_first) * 1000, rf = median(relay_first) * 1000;
  printf("first byte direct      %8.3f ms (median)\n", df);
  printf("first byte via relay   %8.3f ms (median)\n", rf);
  printf("added first byte       %8.3f ms (relay - direct)\n", rf - df);
  printf("first byte ratio       %8.2f (relay / direct)\n", rf / df);

  std::this_thread::sleep_for(500ms);
  long base_rss = status_field(relay.pid, "VmRSS"), base_threads = status_field(relay.pid, "Threads");
  printf("relay idle             RSS %ld kB, %ld threads\n", base_rss, base_threads);

  std::vector<int> pages;
  auto open_start = Clock::now();
  for (int i = 0; i < streams; ++i) {
    int fd = open_stream(relay.port, "park");
    if (fd >= 0) pages.push_back(fd);
  }
  printf("held connections       %zu of %d open with the stream head in %.2f s\n", pages.size(), streams,
         seconds_since(open_start));
  long max_rss = 0, max_threads = 0, min_threads = 1 << 30;
  double hold_cpu0 = cpu_seconds(relay.pid);
  auto hold_start = Clock::now();
  while (seconds_since(hold_start) < hold) {
    long rss = status_field(relay.pid, "VmRSS"), threads = status_field(relay.pid, "Threads");
    max_rss = std::max(max_rss, rss);
    max_threads = std::max(max_threads, threads);
    min_threads = std::min(min_threads, threads);
    std::this_thread::sleep_for(1s);
  }
  printf("held for %d s           RSS max %ld kB (+%ld kB, %.1f kB per connection), threads %ld..%ld\n", hold,
         max_rss, max_rss - base_rss,
         pages.empty() ? 0.0 : static_cast<double>(max_rss - base_rss) / static_cast<double>(pages.size()),
         min_threads, max_threads);
  printf("held connections CPU   %.3f %% of a core\n",
         100 * (cpu_seconds(relay.pid) - hold_cpu0) / seconds_since(hold_start));

  // Release: every upstream sends; all but the newest relay end at their next chunk.
  g_release = true;
  std::this_thread::sleep_for(2s);
  int ended = 0;
  for (int fd : pages) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) {
        ++ended;
        break;
      }
      if (n < 0) break;
    }
  }
  printf("after release          %d of %zu page connections ended, relay threads %ld, RSS %ld kB\n", ended,
         pages.size(), status_field(relay.pid, "Threads"), status_field(relay.pid, "VmRSS"));
  for (int fd : pages) ::close(fd);
  std::this_thread::sleep_for(500ms);
  printf("after closing pages    relay threads %ld, RSS %ld kB\n", status_field(relay.pid, "Threads"),
         status_field(relay.pid, "VmRSS"));

  ::kill(relay.pid, SIGTERM);
  ::waitpid(relay.pid, nullptr, 0);
  return 0;
}
