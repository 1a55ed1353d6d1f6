// The relay on Winsock and WinHTTP: what a page receives through it, against a local upstream.
#include <gtest/gtest.h>

#include <string>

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

// Answers "/live/zuna" with the stream, everything else with 404.
void upstream_answer(int fd, const std::string& head) {
  if (head.rfind("GET /live/zuna ", 0) == 0) {
    static const std::string body = stream_bytes();
    fake::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n");
    fake::send_text(fd, body);
  } else {
    fake::send_text(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
}

uint16_t start_relay(const FakeServer& upstream) {
  proxy::ServerOptions options;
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
