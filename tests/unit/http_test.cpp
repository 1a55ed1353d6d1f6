// The blocking HTTP client's clocks: the read time-out counts silence once
// connected, and the bytes of the head count as much as those of the body.
#include "base/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "support/fake_upstream.h"

using namespace kovrix;
using kovrix::test::FakeUpstream;
using namespace std::chrono_literals;

TEST(Http, HeadBytesRestartTheReadTimeOut) {
  // Twelve header lines, one every 250 ms: three seconds of head, never a
  // second of silence.
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 12; ++i) head += "X-Line: " + std::to_string(i) + "\r\n";
  FakeUpstream server([head](int fd, const test::SeenRequest &) {
    size_t at = 0;
    while (at < head.size()) {
      size_t end = head.find("\r\n", at) + 2;
      if (!test::send_all(fd, std::string_view(head).substr(at, end - at))) return;
      at = end;
      std::this_thread::sleep_for(250ms);
    }
    test::send_all(fd, "Content-Length: 2\r\n\r\nok");
  });
  http::Request req;
  req.url = server.base() + "/";
  req.connect_timeout_ms = 1500;
  req.read_timeout_ms = 1000;
  auto res = http::fetch(req);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->body, "ok");
}

TEST(Http, SilenceAfterTheHeadEndsTheRequest) {
  std::atomic<bool> done{false};
  FakeUpstream silent([&done](int fd, const test::SeenRequest &) {
    test::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab");
    test::wait_until([&done] { return done.load(); }, 20s);
  });
  http::Request req;
  req.url = silent.base() + "/";
  req.connect_timeout_ms = 1500;
  req.read_timeout_ms = 1000;
  auto res = http::fetch(req);
  done = true;
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), "operation timed out: no data for 1000 ms");
}

// A head that keeps coming, a line at a time, is ended by the limit on the whole request, and the
// failure says so rather than that nothing arrived.
TEST(Http, AHeadThatTricklesPastTheWholeLimitSaysSo) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 200; ++i) head += "X-Line: " + std::to_string(i) + "\r\n";
  std::atomic<int> left{0};
  FakeUpstream server(FakeUpstream::trickle(head, 10ms, &left));
  http::Request req;
  req.url = server.base() + "/";
  req.connect_timeout_ms = 1500;
  req.read_timeout_ms = 1000;
  req.total_timeout_ms = 1500;
  auto res = http::fetch(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), "operation timed out: the response head was not complete within 1500 ms");
}
