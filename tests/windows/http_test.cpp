// HTTP requests over WinHTTP: answers as sent, and the time limits that end a silent or endless one.
#include "base/http.h"

#include <gtest/gtest.h>

#include <atomic>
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
// after the total time-out. Either way the caller has its failure while the peer still holds on
// (each peer looks, when it gives up itself, whether its request was already answered).
TEST(WindowsHttp, TimeLimitsEndSilentAndEndlessAnswers) {
  std::atomic<bool> answered[2] = {false, false};
  std::atomic<bool> answered_first[2] = {false, false};
  {
    FakeServer silent([&](int fd, const std::string&) {
      char byte;
      (void)net::recv_within(fd, &byte, 1, 8000);
      answered_first[0] = answered[0].load();
    });
    FakeServer trickle([&](int fd, const std::string&) {
      if (fake::send_text(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
        for (int i = 0; i < 80 && fake::send_text(fd, "x"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      answered_first[1] = answered[1].load();
    });
    struct Case {
      const char* what;
      std::string url;
      long read_ms, total_ms;
    } cases[] = {
        {"silent peer, read limit", silent.origin() + "/", 500, 0},
        {"trickling peer, total limit", trickle.origin() + "/", 10000, 1500},
    };
    for (size_t i = 0; i < 2; ++i) {
      const Case& c = cases[i];
      http::Request req{c.url};
      req.connect_timeout_ms = 500;
      req.read_timeout_ms = c.read_ms;
      req.total_timeout_ms = c.total_ms;
      auto res = http::fetch(req);
      answered[i] = true;
      ASSERT_FALSE(res) << c.what;
      EXPECT_NE(res.error().find("timed out"), std::string::npos) << c.what << ": " << res.error();
    }
  }  // the peers are done here
  EXPECT_TRUE(answered_first[0]) << "the read limit left the caller waiting on a silent peer";
  EXPECT_TRUE(answered_first[1]) << "the total limit left the caller waiting on a trickling peer";
}

// The body goes to the caller's sink piece by piece (the limit still counts), and a sink that cannot
// take a piece ends the request with an error.
TEST(WindowsHttp, BodyGoesToTheSinkWhenOneIsGiven) {
  FakeServer server([](int fd, const std::string&) {
    fake::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\nConnection: close\r\n\r\n" + std::string(40000, 'y'));
  });
  struct Case {
    const char* what;
    size_t max_body;
    bool take;
    bool ok;
    size_t stored;
  } cases[] = {
      {"sink takes all", 1u << 20, true, true, 40000},
      {"sink takes up to the limit", 30000, true, true, 30000},
      {"sink refuses", 1u << 20, false, false, 0},
  };
  for (const Case& c : cases) {
    std::string stored;
    http::Request req{server.origin() + "/"};
    req.max_body = c.max_body;
    req.body_sink = [&](std::string_view piece) {
      if (c.take) stored.append(piece);
      return c.take;
    };
    auto res = http::fetch(req);
    ASSERT_EQ(static_cast<bool>(res), c.ok) << c.what;
    if (res) {
      EXPECT_EQ(res->body, "") << c.what;
    } else {
      EXPECT_EQ(res.error(), "the body could not be stored") << c.what;
    }
    EXPECT_EQ(stored, std::string(c.stored, 'y')) << c.what;
  }
}

// With redirects held to the service, one to the same origin is followed and one to another host is
// refused before that host is asked.
TEST(WindowsHttp, RedirectsHeldToTheOriginWhenAsked) {
  std::atomic<int> elsewhere_asked{0};
  FakeServer elsewhere([&](int fd, const std::string&) {
    ++elsewhere_asked;
    fake::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nelsewhere");
  });
  const std::string away = elsewhere.origin() + "/np";
  FakeServer service([&](int fd, const std::string& head) {
    if (head.rfind("GET /final ", 0) == 0) {
      fake::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nhome");
    } else if (head.rfind("GET /here ", 0) == 0) {
      fake::send_text(fd, "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
      fake::send_text(fd, "HTTP/1.1 302 Found\r\nLocation: " + away + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
  });
  http::Request here{service.origin() + "/here"};
  here.same_origin_redirects = true;
  auto home = http::fetch(here);
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(home->body, "home");

  http::Request away_req{service.origin() + "/away"};
  away_req.same_origin_redirects = true;
  auto refused = http::fetch(away_req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "redirect to another origin refused: " + away);
  EXPECT_EQ(elsewhere_asked.load(), 0);

  // Without the rule (what the stream relay asks) the redirect is followed.
  auto followed = http::fetch({service.origin() + "/away"});
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->body, "elsewhere");
}
