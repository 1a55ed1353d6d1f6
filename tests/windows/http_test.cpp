// HTTP requests over WinHTTP: answers as sent, and the time limits that end a silent or endless one.
#include "base/http.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_server.h"

using namespace kovrix;
using kovrix::fake::FakeServer;

TEST(WindowsHttp, ReturnsStatusTypeAndBody) {
  FakeServer server([](int fd, const std::string&) {
    fake::send_text(fd, "HTTP/1.1 201 Created\r\nContent-Type: application/json; charset=utf-8\r\n"
                           "Content-Length: 11\r\nConnection: close\r\n\r\n{\"a\":\"\xc3\xa9\"}\n");
  });
  auto res = http::fetch({server.origin() + "/x"});
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->content_type, "application/json; charset=utf-8");
  EXPECT_EQ(res->body, "{\"a\":\"\xc3\xa9\"}\n");
  EXPECT_FALSE(res->truncated);
}

TEST(WindowsHttp, CutsTheBodyAtItsLimit) {
  FakeServer server([](int fd, const std::string&) {
    fake::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + std::string(100, 'x'));
  });
  http::Request req{server.origin() + "/"};
  req.max_body = 10;
  auto res = http::fetch(req);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->body, std::string(10, 'x'));
  EXPECT_TRUE(res->truncated);
}

// A peer that never answers is given up after the read time-out; one that trickles without end,
// after the total time-out. Either way the request fails instead of waiting for ever.
TEST(WindowsHttp, TimeLimitsEndSilentAndEndlessAnswers) {
  FakeServer silent([](int fd, const std::string&) { (void)fake::read_all(fd, 3000); });
  FakeServer trickle([](int fd, const std::string&) {
    if (!fake::send_text(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    while (fake::send_text(fd, "x")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  struct Case {
    const char* what;
    std::string url;
    long read_ms, total_ms;
  } cases[] = {
      {"silent peer, read limit", silent.origin() + "/", 500, 0},
      {"trickling peer, total limit", trickle.origin() + "/", 10000, 1500},
  };
  for (const Case& c : cases) {
    http::Request req{c.url};
    req.connect_timeout_ms = 500;
    req.read_timeout_ms = c.read_ms;
    req.total_timeout_ms = c.total_ms;
    auto res = http::fetch(req);
    ASSERT_FALSE(res) << c.what;
    EXPECT_NE(res.error().find("timed out"), std::string::npos) << c.what << ": " << res.error();
  }
}
