// The relay on Winsock and WinHTTP: what a page receives through it, against a local upstream.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.h"
#include "stream_proxy/proxy.h"
#include "support/fake_server.h"

using namespace kovrix;
using kovrix::fake::FakeServer;

namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// 1 MiB in which every byte value occurs, line ends and zero bytes included.
std::string stream_bytes() {
  std::string out(1u << 20, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Answers "/live/zuna" with the stream, every address of the mount "kite" never (it stays silent
// until the relay hangs up, at most 15 s), everything else with 404.
void upstream_answer(int fd, const std::string& head) {
  if (head.substr(0, head.find("\r\n")).find("kite") != std::string::npos) {
    for (int waited = 0; waited < 15000 && !net::hung_up(fd); waited += 10) Sleep(10);
  } else if (head.rfind("GET /live/zuna ", 0) == 0) {
    static const std::string body = stream_bytes();
    fake::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n");
    fake::send_text(fd, body);
  } else {
    fake::send_text(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
}

uint16_t start_relay(const FakeServer& upstream, long head_timeout_ms = 15000) {
  proxy::ServerOptions options;
  options.limits.head_timeout_ms = head_timeout_ms;
  options.ports = {0};
  options.upstreams = proxy::Upstreams{upstream.origin(), upstream.origin(), upstream.origin()};
  options.warm_up = false;
  options.key = kKey;
  auto port = proxy::start_server(options);
  EXPECT_TRUE(port) << (port ? "" : port.error());
  return port ? *port : 0;
}

// One request to the relay: everything it sends back until it closes.
std::string ask(uint16_t port, const std::string& request) {
  net::Socket fd(net::connect_loopback(port));
  EXPECT_TRUE(fd);
  fake::send_text(fd.get(), request);
  return fake::read_all(fd.get());
}

// Polls cond every 50 ms until it holds or 20 s have passed.
bool wait_until(const std::function<bool()>& cond) {
  for (int waited = 0; waited < 20000; waited += 50) {
    if (cond()) return true;
    Sleep(50);
  }
  return cond();
}

size_t asked_for(FakeServer& upstream, const std::string& target) {
  size_t n = 0;
  for (const std::string& head : upstream.heads()) n += head.rfind("GET " + target + " ", 0) == 0;
  return n;
}

std::string head_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); }
std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

}  // namespace

TEST(WindowsRelay, CopiesTheStreamByteForByte) {
  FakeServer upstream(upstream_answer);
  uint16_t port = start_relay(upstream);
  std::string answer = ask(port, std::string("GET /") + kKey + "/live/zuna HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string head = head_of(answer);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nContent-Type: audio/mpeg\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccept-Ranges: none\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << head;
  std::string body = body_of(answer);
  ASSERT_EQ(body.size(), 1u << 20);
  EXPECT_TRUE(body == stream_bytes());
  // The upstream was asked for plain audio, without in-band titles.
  auto heads = upstream.heads();
  ASSERT_FALSE(heads.empty());
  EXPECT_NE(heads.back().find("Icy-MetaData: 0\r\n"), std::string::npos) << heads.back();
}

TEST(WindowsRelay, RefusesARequestWithoutTheKey) {
  FakeServer upstream(upstream_answer);
  uint16_t port = start_relay(upstream);
  std::string answer = ask(port, "GET /live/zuna HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
  EXPECT_TRUE(upstream.heads().empty());
}

TEST(WindowsRelay, AnswersBadGatewayWhenNoAddressHasTheMount) {
  FakeServer upstream(upstream_answer);
  uint16_t port = start_relay(upstream);
  std::string answer = ask(port, std::string("GET /") + kKey + "/live/nowhere HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << answer;
  EXPECT_NE(body_of(answer).find("upstream unavailable: "), std::string::npos) << answer;
  // Every address was tried: /live/, /stream.php, the stream server and the local one.
  EXPECT_EQ(upstream.heads().size(), 4u);
}

// While the service takes requests and never answers, at most 16 page requests wait for it (one
// more is closed at once). A waiting request ends at the head's own deadline, or at once when the
// page hangs up; either way its slot is free again for the page's next request.
TEST(WindowsRelay, StalledRequestsEndAndFreeTheirSlots) {
  struct Case {
    const char* name;
    long head_timeout_ms;
    bool page_hangs_up;
  } cases[] = {
      {"the head's deadline passes", 1500, false},
      {"the page hangs up", 60000, true},
  };
  const std::string zuna = std::string("GET /") + kKey + "/live/zuna HTTP/1.1\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer upstream(upstream_answer);
    uint16_t port = start_relay(upstream, c.head_timeout_ms);
    std::vector<std::unique_ptr<net::Socket>> pages;
    for (int i = 0; i < proxy::kMaxConnections; ++i) {
      pages.push_back(std::make_unique<net::Socket>(net::connect_loopback(port)));
      fake::send_text(pages.back()->get(), std::string("GET /") + kKey + "/live/kite HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(wait_until([&] { return asked_for(upstream, "/live/kite") >= size_t(proxy::kMaxConnections); }));
    EXPECT_EQ(ask(port, zuna), "");
    if (c.page_hangs_up) {
      pages.clear();
    } else {
      for (auto& page : pages) {
        std::string answer = fake::read_all(page->get(), 20000);
        EXPECT_EQ(answer.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find(upstream.origin() + "/kite: no complete response head within 1500 ms"),
                  std::string::npos)
            << answer;
      }
    }
    EXPECT_TRUE(wait_until([&] { return head_of(ask(port, zuna)).rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }));
  }
}

// A connection holds no slot until its request names the key: while more silent sockets than the
// bound wait, the page's request is served.
TEST(WindowsRelay, SilentConnectionsHoldNoSlot) {
  FakeServer upstream(upstream_answer);
  uint16_t port = start_relay(upstream);
  std::vector<std::unique_ptr<net::Socket>> idle;
  for (int i = 0; i < proxy::kMaxConnections + 4; ++i)
    idle.push_back(std::make_unique<net::Socket>(net::connect_loopback(port)));
  Sleep(200);  // the relay has taken them all
  std::string answer = ask(port, std::string("GET /") + kKey + "/live/zuna HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head_of(answer).rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head_of(answer);
  EXPECT_EQ(body_of(answer).size(), 1u << 20);
}
