// kovrix-stand-in: a local stand-in for the radio service (streams, now-playing, stats, covers,
// sharing, update downloads) with fault switches for tests. See README.md beside this file.
#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "service.h"

namespace {

const char* kUsage =
    "usage: kovrix-stand-in [--origin-port N] [--stream-port N] [--title-interval SECONDS]\n"
    "                       [--bind 127.0.0.1] [--downloads-dir DIR] [--no-accept-ranges]\n"
    "                       [--faults 'source=NAME&FIELD=VALUE...'] ...\n";

[[noreturn]] void usage_error(const std::string& text) {
  std::cerr << "kovrix-stand-in: " << text << "\n" << kUsage;
  std::exit(2);
}

int parse_port(const std::string& v) {
  try {
    std::size_t used = 0;
    int p = std::stoi(v, &used);
    if (used == v.size() && p >= 0 && p <= 65535) return p;
  } catch (const std::exception&) {
  }
  usage_error("bad port: " + v);
}

bool is_loopback_v4(const std::string& address) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

int main(int argc, char** argv) {
  standin::Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      has_value = true;
    }
    auto need = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--origin-port") {
      opt.origin_port = parse_port(need());
    } else if (arg == "--stream-port") {
      opt.stream_port = parse_port(need());
    } else if (arg == "--title-interval") {
      std::string v = need();
      try {
        std::size_t used = 0;
        opt.title_interval = std::stod(v, &used);
        if (used != v.size() || !(opt.title_interval >= 0.05 && opt.title_interval <= 86400)) throw std::exception();
      } catch (const std::exception&) {
        usage_error("--title-interval needs seconds between 0.05 and 86400");
      }
    } else if (arg == "--bind") {
      opt.bind = need();
      if (!is_loopback_v4(opt.bind)) usage_error("--bind accepts only a loopback address (127.x.x.x)");
    } else if (arg == "--downloads-dir") {
      opt.downloads_dir = need();
    } else if (arg == "--no-accept-ranges") {
      opt.accept_ranges = false;
    } else if (arg == "--faults") {
      opt.faults.push_back(need());
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      usage_error("unknown option " + arg);
    }
  }

  // A peer that goes away mid-write must not end the process; sends also use MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread inherits this mask, so only the sigwait below sees the stop signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  static standin::Service service(opt);  // lives until the process ends; threads never outlive it
  try {
    service.start();
  } catch (const std::exception& e) {
    std::cerr << "kovrix-stand-in: " << e.what() << "\n";
    return 1;
  }
  std::cout << "stand-in ready origin=" << service.origin_url() << " stream=" << service.stream_url() << std::endl;

  int sig = 0;
  sigwait(&stop, &sig);
  std::fflush(stdout);
  // Connection threads are detached and may be blocked in I/O: leave without unwinding them.
  std::_Exit(0);
}
