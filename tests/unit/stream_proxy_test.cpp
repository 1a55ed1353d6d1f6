// The stream relay against fake upstream servers on 127.0.0.1, and once against the stand-in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <memory>
#include <fstream>
#include <optional>
#include <thread>

#include "main/commands.h"
#include "stream_proxy/proxy.h"
#include "support/address_space.h"
#include "support/fake_upstream.h"
#include "support/mp3_frames.h"
#include "support/stderr_capture.h"

extern char** environ;

using namespace kovrix;
using namespace kovrix::proxy;
using namespace kovrix::test;

namespace {

constexpr std::string_view kOptionsAnswer =
    "HTTP/1.1 204 No Content\r\n"
    "Content-Type: audio/mpeg\r\n"
    "Cache-Control: no-cache, no-store\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Connection: close\r\n"
    "\r\n";
constexpr std::string_view kHeadAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: audio/mpeg\r\n"
    "Cache-Control: no-cache, no-store\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Connection: close\r\n"
    "\r\n";

// The relay's key in these tests; the program makes a random one per run.
constexpr std::string_view kKey = "k3y";

const std::string kMount32 = "abcdefghijklmnopqrstuvwxyz012345";

constexpr std::string_view kRefused =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string stream_head(std::string_view type = "audio/mpeg") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nCache-Control: no-cache, no-store\r\nAccess-Control-Allow-Origin: *\r\n"
         "Connection: close\r\nAccept-Ranges: none\r\n\r\n";
}

std::string local(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

Upstreams upstreams_at(uint16_t origin, uint16_t stream_server, uint16_t local_server) {
  return Upstreams{local(origin), local(stream_server), local(local_server)};
}

uint16_t start_relay(const Upstreams& upstreams) {
  ServerOptions options;
  options.ports = {};
  options.upstreams = upstreams;
  options.warm_up = false;
  options.key = std::string(kKey);
  auto port = start_server(options);
  EXPECT_TRUE(port) << (port ? "" : port.error());
  return port ? *port : 0;
}

// Sends one request and returns everything the relay answers until it closes.
std::string ask(uint16_t port, std::string_view request) {
  RawClient client(port);
  EXPECT_TRUE(client.connected());
  client.send(request);
  std::string answer = client.read_to_end();
  EXPECT_TRUE(client.ended()) << "the relay kept the connection open";
  return answer;
}

// Log lines of the relay's connection handler.
std::vector<std::string> handler_lines(const StderrCapture& log) {
  return log.lines_starting("[KOVRIX] stream proxy:");
}

// A listener on 127.0.0.1:port, or nothing when the port is already taken.
std::optional<int> occupy(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Like the relay: connections of the past (TIME_WAIT) do not make a port taken, a listener does.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0) return fd;
  ::close(fd);
  return std::nullopt;
}

uint16_t port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// ---------------------------------------------------------------------------------------------
// Request parsing

TEST(RequestParsing, MountRule) {
  struct Case {
    std::string target;
    std::optional<std::string> mount;
  } cases[] = {
      {"/live/zuna", "zuna"},
      {"/live/ZUNA?x=1", "zuna"},
      {"/zuna", "zuna"},
      {"///live/zuna", "zuna"},
      {"live/kite", "kite"},
      {"/live/zuna.mp3", "zuna"},
      {"/live/zu%20na", "zu"},
      {"/live/zuna-2_b", "zuna-2_b"},
      {"/live/707", "707"},
      {"/live/" + kMount32, kMount32},
      {"/live/" + kMount32 + "6", std::nullopt},
      {"/" + kMount32 + "/more", kMount32},
      {"/live", "live"},              // too short to carry the prefix
      {"/live/live/x", "live"},       // the prefix goes once
      {"/Live/zuna", "live"},         // the prefix is case-sensitive
      {"/live//zuna", std::nullopt},  // only leading slashes are dropped
      {"/live/", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/?mount=zuna", std::nullopt},
      {"/live/%7a", std::nullopt},
      {"/live/zuna\xEF\xBF\xBD", "zuna"},
      {"/live/\xEF\xBF\xBDzuna", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mount_from_target(c.target), c.mount) << c.target;
}

TEST(RequestParsing, RequestLineKindAndTarget) {
  using enum RequestKind;
  struct Case {
    std::string bytes;
    RequestKind kind;
    std::string target;
    std::optional<std::string> mount;
  } cases[] = {
      {"OPTIONS /live/zuna HTTP/1.1\r\nOrigin: null\r\n\r\n", Options, "/live/zuna", std::nullopt},
      {"HEAD /live/zuna HTTP/1.1\r\n\r\n", Head, "/live/zuna", std::nullopt},
      {"HEAD ", Head, "/", std::nullopt},
      {"HEAD", Stream, "/", std::nullopt},
      {"OPTIONS", Stream, "/", std::nullopt},
      {"head /live/zuna HTTP/1.1\r\n", Stream, "/live/zuna", "zuna"},
      {"Options /live/kite HTTP/1.1\r\n", Stream, "/live/kite", "kite"},
      {"POST /live/zuna HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Stream, "/live/zuna", "zuna"},
      {"GET /live/mos HTTP/1.1\r\nRange: bytes=100-\r\n\r\n", Stream, "/live/mos", "mos"},
      {"GET", Stream, "/", std::nullopt},
      {"", Stream, "/", std::nullopt},
      {"\r\nGET /live/zuna HTTP/1.1\r\n", Stream, "/", std::nullopt},
      {"GET /live/dune", Stream, "/live/dune", "dune"},  // the read ended inside the line
      {"GET /live/dune HTTP/1.1\r\r\n", Stream, "/live/dune", "dune"},
      {"  GET \t /live/kite  HTTP/1.1\n", Stream, "/live/kite", "kite"},
      {"GET\xE3\x80\x80/live/kite\xC2\xA0HTTP/1.1\r\n", Stream, "/live/kite", "kite"},  // U+3000, U+00A0
      {"GET /live/zu\xFFna HTTP/1.1\r\n", Stream, "/live/zu\xEF\xBF\xBDna", "zu"},
      {std::string("GET /live/fernwave\0junk HTTP/1.1", 32), Stream,
       std::string("/live/fernwave\0junk", 19), "fernwave"},
  };
  for (const auto& c : cases) {
    ParsedRequest req = parse_request(c.bytes);
    EXPECT_EQ(req.kind, c.kind) << c.bytes;
    EXPECT_EQ(req.target, c.target) << c.bytes;
    EXPECT_EQ(req.mount, c.mount) << c.bytes;
  }
}

TEST(RequestParsing, InvalidUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xC3\xA9z", "a\xC3\xA9z"},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"\xC3", r},
      {"\xE2\x82", r},              // a cut sequence is one replacement
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},  // surrogates are not characters
      {"\xC0\xAF", r + r},          // over-long forms neither
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80\xBF", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
}

// ---------------------------------------------------------------------------------------------
// The server

TEST(StreamProxy, PreflightAnswersAreExactAndStayLocal) {
  FakeUpstream origin(FakeUpstream::routes({}));
  uint16_t port = start_relay(upstreams_at(origin.port(), origin.port(), origin.port()));
  StderrCapture log;
  EXPECT_EQ(kOptionsAnswer.size(), 222u);
  EXPECT_EQ(kHeadAnswer.size(), 214u);
  struct Case {
    const char* request;
    std::string_view answer;
  } cases[] = {
      {"OPTIONS /k3y/live/zuna HTTP/1.1\r\nOrigin: kovrix://app\r\n"
       "Access-Control-Request-Method: GET\r\n\r\n",
       kOptionsAnswer},
      {"HEAD /k3y/live/zuna HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kHeadAnswer},
      {"HEAD /k3y/not/a/mount/at/all?x HTTP/1.1\r\n\r\n", kHeadAnswer},
      {"OPTIONS /k3y HTTP/1.1\r\n\r\n", kOptionsAnswer},
      {"HEAD /k3y?x HTTP/1.1\r\n\r\n", kHeadAnswer},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(port, c.request), c.answer) << c.request;
  EXPECT_TRUE(origin.requests().empty());
  EXPECT_TRUE(handler_lines(log).empty());
}

TEST(StreamProxy, BadPathsAreClosedWithoutAnswerAndLogged) {
  FakeUpstream origin(FakeUpstream::routes({}));
  uint16_t port = start_relay(upstreams_at(origin.port(), origin.port(), origin.port()));
  StderrCapture log;
  struct Case {
    std::string request;
    std::string target;
  } cases[] = {
      {"GET /k3y/live/ HTTP/1.1\r\n\r\n", "/live/"},
      {"GET /k3y/ HTTP/1.1\r\n\r\n", "/"},
      {"GET /k3y\r\n\r\n", "/"},
      {"GET /k3y/live/" + kMount32 + "6?x=1 HTTP/1.1\r\n\r\n", "/live/" + kMount32 + "6?x=1"},
      {"GET /k3y/live/%20zuna HTTP/1.1\r\n\r\n", "/live/%20zuna"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(port, c.request), "") << c.request;
    EXPECT_TRUE(log.wait_for_line("[KOVRIX] stream proxy: bad path: " + c.target, 5s)) << c.request;
  }
  EXPECT_TRUE(origin.requests().empty());
}

TEST(StreamProxy, PeerThatClosesFirstIsDroppedSilently) {
  FakeUpstream origin(FakeUpstream::routes({}));
  uint16_t port = start_relay(upstreams_at(origin.port(), origin.port(), origin.port()));
  StderrCapture log;
  RawClient client(port);
  ::shutdown(client.fd(), SHUT_WR);
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_TRUE(client.ended());
  // A later request is served and logged, so the quiet one above really had finished silently.
  EXPECT_EQ(ask(port, "GET /k3y/live/ HTTP/1.1\r\n\r\n"), "");
  ASSERT_TRUE(log.wait_for_line("[KOVRIX] stream proxy: bad path: /live/", 5s));
  EXPECT_EQ(handler_lines(log).size(), 1u);
}

TEST(StreamProxy, SilentClientIsDroppedAfterTheReceiveTimeOut) {
  FakeUpstream origin(FakeUpstream::routes({}));
  uint16_t port = start_relay(upstreams_at(origin.port(), origin.port(), origin.port()));
  StderrCapture log;
  RawClient client(port, 0, 40s);
  EXPECT_EQ(client.read_to_end(40s), "");
  EXPECT_TRUE(client.ended());
  EXPECT_TRUE(log.wait_for_line("[KOVRIX] stream proxy: no request within " + std::to_string(kRequestWaitMs) + " ms", 5s));
}

// Runs in a fresh process (a death test), so no thread stack of an earlier test is cached for reuse.
TEST(StreamProxy, ConnectionWithoutAThreadIsClosedAndTheServerGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        uint16_t port = start_relay(upstreams_at(closed_port(), closed_port(), closed_port()));
        auto answer = [port](const char* request) {
          RawClient client(port);
          client.send(request);
          std::string got = client.read_to_end(10s);
          return client.ended() ? got : std::string("(still open)");
        };
        // One answered request first: the accept thread's first allocation maps and trims its own
        // heap, and a limit read from the address space in the middle of that would leave room.
        std::string before = answer("OPTIONS /k3y/live/zuna HTTP/1.1\r\n\r\n");
        std::string starved;
        {
          // Room for small allocations but not for another thread's stack.
          TightAddressSpace tight;
          starved = answer("GET /k3y/live/zuna HTTP/1.1\r\n\r\n");
        }
        std::string served = answer("OPTIONS /k3y/live/zuna HTTP/1.1\r\n\r\n");
        std::_Exit(before == kOptionsAnswer && starved.empty() && served == kOptionsAnswer ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "\\[KOVRIX\\] stream proxy: connection thread: Resource temporarily unavailable \\(os error 11\\)");
}

TEST(StreamProxy, StreamRequestsRelayTheMountWithTheRelayHeaders) {
  std::vector<std::pair<std::string, FakeUpstream::Reply>> table;
  for (std::string m : {"zuna", "kite", "zuna-2_b", kMount32.c_str()})
    table.push_back({"/live/" + m, {200, {"Content-Length: " + std::to_string(m.size() + 6)}, "body:" + m + "!"}});
  FakeUpstream origin(FakeUpstream::routes(table));
  uint16_t port = start_relay(upstreams_at(origin.port(), closed_port(), closed_port()));
  StderrCapture log;
  struct Case {
    std::string request;
    std::string mount;
  } cases[] = {
      {"GET /k3y/live/zuna HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "zuna"},
      {"GET /k3y/live/ZUNA?x=1 HTTP/1.1\r\n\r\n", "zuna"},
      {"GET /k3y/zuna HTTP/1.1\r\n\r\n", "zuna"},
      {"GET /k3y///live/zuna HTTP/1.1\r\n\r\n", "zuna"},
      {"GET /k3y/live/zuna.mp3 HTTP/1.1\r\n\r\n", "zuna"},
      {"POST /k3y/live/zuna HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "zuna"},
      {"get /k3y/live/kite HTTP/1.1\r\n\r\n", "kite"},
      {"GET /k3y/live/kite HTTP/1.1\r\nRange: bytes=3-\r\nIcy-MetaData: 1\r\n\r\n", "kite"},
      {"GET /k3y/live/zuna-2_b HTTP/1.1\r\n\r\n", "zuna-2_b"},
      {"GET /k3y/live/" + kMount32 + " HTTP/1.1\r\n\r\n", kMount32},
  };
  for (const auto& c : cases) {
    size_t before = origin.requests().size();
    // The whole body from its first byte under a plain 200, whatever range the page asked for.
    EXPECT_EQ(ask(port, c.request), stream_head() + "body:" + c.mount + "!") << c.request;
    auto seen = origin.requests();
    ASSERT_EQ(seen.size(), before + 1) << c.request;
    const SeenRequest& up = seen.back();
    EXPECT_EQ(up.method, "GET");
    EXPECT_EQ(up.target, "/live/" + c.mount);
    EXPECT_EQ(up.header_names(),
              (std::vector<std::string>{"Host", "Accept", "Icy-MetaData", "Connection", "User-Agent"}));
    EXPECT_EQ(up.header("Icy-MetaData"), "0");
    EXPECT_EQ(up.header("Connection"), "close");
    EXPECT_EQ(up.header("User-Agent"), "KOVRIX-Desktop/1.0");
  }
  EXPECT_TRUE(handler_lines(log).empty());
}

// Candidates: 1 origin/live/m, 2 origin/stream.php?mount=m, 3 stream server/m, 4 local server/m.
TEST(StreamProxy, CandidatesAreTriedInOrderUntilOneAnswers) {
  using Reply = FakeUpstream::Reply;
  const Reply ok{200, {"Content-Type: audio/mpeg", "Content-Length: 2"}, "ok"};
  struct Case {
    const char* name;
    bool origin_refuses;
    std::vector<std::pair<std::string, Reply>> origin, stream;
    std::string expected;             // the whole answer
    std::vector<std::string> tried;   // targets asked, in order, on origin then stream server
  } cases[] = {
      {"first answers without a content type", false,
       {{"/live/zuna", {200, {"Content-Length: 5"}, "first"}}}, {},
       stream_head() + "first", {"/live/zuna"}},
      {"another content type is passed on", false,
       {{"/live/zuna", {200, {"Content-Type: audio/aacp", "Content-Length: 4"}, "aacp"}}}, {},
       stream_head("audio/aacp") + "aacp", {"/live/zuna"}},
      {"a 206 is still a 200 to the page", false,
       {{"/live/zuna", {206, {"Content-Range: bytes 0-1/2", "Content-Length: 2"}, "ok"}}}, {},
       stream_head() + "ok", {"/live/zuna"}},
      {"404 then the second", false,
       {{"/stream.php?mount=zuna", {200, {"Content-Type: audio/mpeg", "Content-Length: 3"}, "php"}}}, {},
       stream_head() + "php", {"/live/zuna", "/stream.php?mount=zuna"}},
      {"redirects are followed", false,
       {{"/live/zuna", {302, {"Location: /elsewhere", "Content-Length: 0"}, ""}}, {"/elsewhere", ok}}, {},
       stream_head() + "ok", {"/live/zuna", "/elsewhere"}},
      {"a redirect loop gives up after five", false,
       {{"/live/zuna", {302, {"Location: /live/zuna", "Content-Length: 0"}, ""}},
        {"/stream.php?mount=zuna", ok}},
       {},
       stream_head() + "ok",
       {"/live/zuna", "/live/zuna", "/live/zuna", "/live/zuna", "/live/zuna", "/live/zuna",
        "/stream.php?mount=zuna"}},
      {"refused origin, then the stream server", true, {}, {{"/zuna", ok}}, stream_head() + "ok", {"/zuna"}},
      {"an impossible chunk size before any audio, then the second", false,
       {{"/live/zuna", {200, {"Transfer-Encoding: chunked"}, "zz\r\nabc\r\n"}},
        {"/stream.php?mount=zuna", ok}},
       {},
       stream_head() + "ok", {"/live/zuna", "/stream.php?mount=zuna"}},
      {"redirect without target, 500, then the stream server", false,
       {{"/live/zuna", {302, {"Content-Length: 0"}, ""}},
        {"/stream.php?mount=zuna", {500, {"Content-Length: 0"}, ""}}},
       {{"/zuna", ok}},
       stream_head() + "ok", {"/live/zuna", "/stream.php?mount=zuna", "/zuna"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpstream origin(FakeUpstream::routes(c.origin));
    FakeUpstream stream(FakeUpstream::routes(c.stream));
    uint16_t port = start_relay(
        upstreams_at(c.origin_refuses ? closed_port() : origin.port(), stream.port(), closed_port()));
    StderrCapture log;
    EXPECT_EQ(ask(port, "GET /k3y/live/zuna HTTP/1.1\r\n\r\n"), c.expected);
    std::vector<std::string> tried;
    for (const auto& r : origin.requests()) tried.push_back(r.target);
    for (const auto& r : stream.requests()) tried.push_back(r.target);
    EXPECT_EQ(tried, c.tried);
    EXPECT_TRUE(handler_lines(log).empty());
  }
}

TEST(StreamProxy, AllCandidatesFailingGivesThe502AndOneLogLine) {
  FakeUpstream origin(FakeUpstream::routes({}));  // 404 for both origin candidates
  FakeUpstream local_server(FakeUpstream::routes({{"/zuna", {503, {"Content-Length: 0"}, ""}}}));
  uint16_t refused = closed_port();

  struct Case {
    const char* name;
    Upstreams upstreams;
    std::string failure_start;  // the fourth candidate's address and what went wrong
  } cases[] = {
      {"last answers 503", upstreams_at(origin.port(), refused, local_server.port()),
       local(local_server.port()) + "/zuna -> HTTP 503"},
      {"last refuses", upstreams_at(origin.port(), origin.port(), refused), local(refused) + "/zuna: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = start_relay(c.upstreams);
    StderrCapture log;
    std::string answer = ask(port, "GET /k3y/live/zuna HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(wait_until([&] { return !handler_lines(log).empty(); }, 10s));
    auto lines = handler_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    std::string failure = lines[0].substr(std::string("[KOVRIX] stream proxy: ").size());
    EXPECT_EQ(failure.rfind(c.failure_start, 0), 0u) << failure;
    std::string body = "upstream unavailable: " + failure;
    EXPECT_EQ(answer, "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Content-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
  }
}

TEST(StreamProxy, UpstreamEndClosesThePageConnection) {
  const std::string body = pattern_bytes(200000, 7);
  std::string chunked;
  for (size_t at = 0; at < body.size(); at += 7000) {
    std::string part = body.substr(at, 7000);
    char size[16];
    snprintf(size, sizeof size, "%zx", part.size());
    chunked += std::string(size) + "\r\n" + part + "\r\n";
  }
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    FakeUpstream::Handler handler;
  } cases[] = {
      {"length", FakeUpstream::routes({{"/live/zuna",
                                        {200, {"Content-Length: " + std::to_string(body.size())}, body}}})},
      {"chunked", FakeUpstream::routes({{"/live/zuna", {200, {"Transfer-Encoding: chunked"}, chunked}}})},
      {"until close", FakeUpstream::routes({{"/live/zuna", {200, {"Connection: close"}, body}}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUpstream origin(c.handler);
    uint16_t port = start_relay(upstreams_at(origin.port(), closed_port(), closed_port()));
    StderrCapture log;
    std::string answer = ask(port, "GET /k3y/live/zuna HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answer == stream_head() + body) << "got " << answer.size() << " bytes";
    EXPECT_TRUE(handler_lines(log).empty());
  }
}

TEST(StreamProxy, NewestStreamWins) {
  std::atomic<int> ended{0};
  FakeUpstream origin(FakeUpstream::endless(http_head(200, {"Content-Type: audio/mpeg"}), &ended));
  uint16_t port = start_relay(upstreams_at(origin.port(), closed_port(), closed_port()));
  StderrCapture log;

  RawClient first(port);
  first.send("GET /k3y/live/zuna HTTP/1.1\r\n\r\n");
  ASSERT_EQ(first.read_head(), stream_head());
  ASSERT_EQ(first.read_bytes(100000).size(), 100000u);

  RawClient second(port);
  second.send("GET /k3y/live/kite HTTP/1.1\r\n\r\n");
  ASSERT_EQ(second.read_head(), stream_head());
  ASSERT_EQ(second.read_bytes(100000).size(), 100000u);

  // The first relay notices at its next read, ends its page connection and its upstream.
  first.read_to_end(20s);
  EXPECT_TRUE(first.ended());
  EXPECT_TRUE(wait_until([&] { return ended.load() == 1; }));

  // The newer one goes on.
  EXPECT_EQ(second.read_bytes(500000).size(), 500000u);
  EXPECT_EQ(ended.load(), 1);
  EXPECT_TRUE(handler_lines(log).empty());
}

TEST(StreamProxy, PageThatStopsReadingIsDroppedAfterTheSendTimeOut) {
  std::atomic<int> ended{0};
  FakeUpstream origin(FakeUpstream::endless(http_head(200, {"Content-Type: audio/mpeg"}), &ended));
  uint16_t port = start_relay(upstreams_at(origin.port(), closed_port(), closed_port()));
  StderrCapture log;
  RawClient page(port);
  page.send("GET /k3y/live/zuna HTTP/1.1\r\n\r\n");
  ASSERT_EQ(page.read_head(), stream_head());
  // The page reads nothing more: buffers fill, the relay's write waits, and after the send
  // time-out the relay gives up and closes its upstream.
  EXPECT_TRUE(wait_until([&] { return ended.load() == 1; }, 40s));
  page.read_to_end(20s);
  EXPECT_TRUE(page.ended());
  EXPECT_TRUE(handler_lines(log).empty());
}

TEST(StreamProxy, WarmUpAsksTheOriginWithItsOwnHeaders) {
  std::atomic<int> ended{0};
  FakeUpstream origin(FakeUpstream::endless(http_head(200, {"Content-Type: audio/mpeg"}), &ended));
  StderrCapture log;
  ServerOptions options;
  options.ports = {};
  options.upstreams = upstreams_at(origin.port(), closed_port(), closed_port());
  auto port = start_server(options);
  ASSERT_TRUE(port);
  ASSERT_TRUE(wait_until([&] { return origin.requests().size() == 1; }));
  const SeenRequest up = origin.requests()[0];
  EXPECT_EQ(up.method, "GET");
  EXPECT_EQ(up.target, "/live/zuna");
  EXPECT_EQ(up.header_names(), (std::vector<std::string>{"Host", "Accept", "Icy-MetaData", "User-Agent"}));
  EXPECT_EQ(up.header("Icy-MetaData"), "0");
  EXPECT_EQ(up.header("User-Agent"), "KOVRIX-Desktop/warmup");
  // The answer is dropped unread: the endless stream's connection closes.
  EXPECT_TRUE(wait_until([&] { return ended.load() == 1; }));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[KOVRIX] stream proxy on " + local(*port)});
}

TEST(StreamProxy, WarmUpFailuresLogNothing) {
  // An origin that takes the request and never answers, and one that refuses.
  FakeUpstream silent([](int fd, const SeenRequest&) {
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
  });
  StderrCapture log;
  for (uint16_t origin : {silent.port(), closed_port()}) {
    warm_up_upstream(upstreams_at(origin, origin, origin));
  }
  EXPECT_EQ(silent.requests().size(), 1u);
  EXPECT_EQ(log.text(), "");
}

// The program's warm-up waits before its request; stopping the relay while it waits skips it.
TEST(StreamProxy, AWarmUpWaitsItsDelayAndAStopSkipsIt) {
  FakeUpstream origin(FakeUpstream::routes({{"/live/zuna", {200, {"Content-Length: 2"}, "ok"}}}));
  ServerOptions options;
  options.ports = {};
  options.upstreams = upstreams_at(origin.port(), closed_port(), closed_port());
  options.warm_up_delay_ms = 200;
  ASSERT_TRUE(start_server(options));
  EXPECT_TRUE(wait_until([&] { return origin.requests().size() == 1; }, 5s)) << "warmed after its wait";

  options.warm_up_delay_ms = 1500;
  ASSERT_TRUE(start_server(options));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(origin.requests().size(), 1u) << "still waiting";
  stop_stream_proxy();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(origin.requests().size(), 1u) << "skipped by the stop";
}

TEST(StreamProxy, TakenPortsAreSkipped) {
  // Four ports the test controls, standing in for the fixed list.
  std::vector<int> held;
  std::vector<uint16_t> ports;
  for (int i = 0; i < 4; ++i) {
    auto fd = occupy(0);
    ASSERT_TRUE(fd);
    held.push_back(*fd);
    ports.push_back(port_of(*fd));
  }
  StderrCapture log;
  ServerOptions options;
  options.ports = ports;
  options.upstreams = upstreams_at(closed_port(), closed_port(), closed_port());
  options.warm_up = false;
  options.key = std::string(kKey);

  // All four taken: the system picks one.
  auto any = start_server(options);
  ASSERT_TRUE(any) << any.error();
  EXPECT_EQ(std::find(ports.begin(), ports.end(), *any), ports.end());
  EXPECT_NE(*any, 0);

  // The first two taken: the third.
  ::close(held[2]);
  ::close(held[3]);
  auto third = start_server(options);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, ports[2]);

  for (uint16_t p : {*any, *third}) {
    EXPECT_TRUE(log.wait_for_line("[KOVRIX] stream proxy on " + local(p), 1s));
    EXPECT_EQ(ask(p, "HEAD /k3y/live/zuna HTTP/1.1\r\n\r\n"), kHeadAnswer);
  }
  ::close(held[0]);
  ::close(held[1]);
}

TEST(StreamProxy, StartPublishesTheBaseAddress) {
  const bridge::CommandDef* command = bridge::find_command("stream_proxy_base");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->run(Json::object()).value(), Json(""));

  // The fixed ports are taken here (or already by someone else), so the system picks the port;
  // this never holds the player's own ports beyond the test.
  std::vector<int> held;
  for (uint16_t p : kDefaultPorts)
    if (auto fd = occupy(p)) held.push_back(*fd);
  auto port = start_stream_proxy();
  for (int fd : held) ::close(fd);
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(PROXY_PORT.load(), *port);
  EXPECT_EQ(std::count(std::begin(kDefaultPorts), std::end(kDefaultPorts), *port), 0);
  // The address carries this run's key: 32 hexadecimal digits from the system's random source.
  const std::string base = stream_proxy_base();
  const std::string prefix = local(*port) + "/";
  ASSERT_EQ(base.rfind(prefix, 0), 0u) << base;
  const std::string key = base.substr(prefix.size());
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(command->run(Json::object()).value(), Json(base));
  EXPECT_EQ(ask(*port, "OPTIONS /" + key + "/live/zuna HTTP/1.1\r\n\r\n"), kOptionsAnswer);
  EXPECT_EQ(ask(*port, "OPTIONS /live/zuna HTTP/1.1\r\n\r\n"), kRefused);
  // Another server gets a key of its own.
  ServerOptions options;
  options.ports = {};
  options.warm_up = false;
  auto other = start_server(options);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(ask(*other, "OPTIONS /" + key + "/live/zuna HTTP/1.1\r\n\r\n"), kRefused);
  // Its warm-up, still waiting, goes nowhere.
  stop_stream_proxy();
}

// A request that does not name the key, or names another, gets 403 and never reaches upstream,
// whatever its method; each refusal is logged.
TEST(StreamProxy, RequestsWithoutTheKeyAreRefused) {
  FakeUpstream origin(FakeUpstream::routes({{"/live/zuna", {200, {"Content-Length: 2"}, "ok"}}}));
  uint16_t port = start_relay(upstreams_at(origin.port(), origin.port(), origin.port()));
  StderrCapture log;
  const char* requests[] = {
      "GET /live/zuna HTTP/1.1\r\n\r\n", "OPTIONS /live/zuna HTTP/1.1\r\n\r\n", "HEAD /live/zuna HTTP/1.1\r\n\r\n",
      "GET /k3ylive/zuna HTTP/1.1\r\n\r\n", "GET /K3Y/live/zuna HTTP/1.1\r\n\r\n", "GET /k3/live/zuna HTTP/1.1\r\n\r\n",
      "GET /live/k3y/zuna HTTP/1.1\r\n\r\n", "GET //k3y/live/zuna HTTP/1.1\r\n\r\n", "GET\r\n\r\n", "HEAD",
      "OPTIONS * HTTP/1.1\r\n\r\n",
  };
  for (const char* r : requests) EXPECT_EQ(ask(port, r), kRefused) << r;
  EXPECT_TRUE(origin.requests().empty());
  ASSERT_TRUE(wait_until([&] { return handler_lines(log).size() == std::size(requests); }, 5s));
  for (const auto& line : handler_lines(log))
    EXPECT_EQ(line, "[KOVRIX] stream proxy: refused a request without the relay's key");
  // The same relay still serves a request with the key.
  EXPECT_EQ(ask(port, "GET /k3y/live/zuna HTTP/1.1\r\n\r\n"), stream_head() + "ok");
}

// Without a stream server on this machine (a release build) only the service's three candidates
// are asked.
TEST(StreamProxy, NoLocalCandidateWithoutALocalServer) {
  Upstreams upstreams{"https://radio.example", "http://radio.example:8000", ""};
  EXPECT_EQ(upstreams.candidates("zuna"),
            (std::vector<std::string>{"https://radio.example/live/zuna", "https://radio.example/stream.php?mount=zuna",
                                      "http://radio.example:8000/zuna"}));
}

// A connection holds no relay slot until its request names the key: while hundreds of silent
// sockets wait, the page's request is served. The silent ones are closed after the short wait for a
// request line (the oldest sooner, when more keep coming), and the log says so in a few lines, not
// one per connection.
TEST(StreamProxy, SilentConnectionsHoldNoSlotAndAreDroppedSoon) {
  FakeUpstream origin(FakeUpstream::routes({{"/live/zuna", {200, {"Content-Length: 2"}, "ok"}}}));
  uint16_t port = start_relay(upstreams_at(origin.port(), closed_port(), closed_port()));
  StderrCapture log;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawClient>(port, 0, 10s));
  EXPECT_EQ(ask(port, "GET /k3y/live/zuna HTTP/1.1\r\n\r\n"), stream_head() + "ok");
  int ended = 0;
  for (auto& client : idle) ended += client->read_to_end(10s).empty() && client->ended();
  EXPECT_EQ(ended, 300);
  EXPECT_LE(handler_lines(log).size(), 21u);
}

// While the service takes requests and never answers, at most kMaxConnections page requests wait
// for it (one more is closed at once). A request the page gives up on ends with its hang-up, so its
// slot is free again long before the upstream's own time-outs.
TEST(StreamProxy, AbandonedRequestsFreeTheirSlotsWhileTheServiceIsSilent) {
  FakeUpstream* self = nullptr;
  FakeUpstream origin([&self](int fd, const SeenRequest& req) {
    if (req.target == "/live/zuna") {
      send_all(fd, http_head(200, {"Content-Length: 2"}) + "ok");
      return;
    }
    while (!self->stopping()) std::this_thread::sleep_for(10ms);
  });
  self = &origin;
  uint16_t port = start_relay(upstreams_at(origin.port(), closed_port(), closed_port()));
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < kMaxConnections; ++i) {
    waiting.push_back(std::make_unique<RawClient>(port));
    waiting.back()->send("GET /k3y/live/kite HTTP/1.1\r\n\r\n");
  }
  ASSERT_TRUE(wait_until([&] { return origin.requests().size() == size_t(kMaxConnections); }));
  EXPECT_EQ(ask(port, "GET /k3y/live/zuna HTTP/1.1\r\n\r\n"), "");
  waiting.clear();  // the page gives up on all of them
  EXPECT_TRUE(wait_until([&] {
    RawClient page(port);
    page.send("GET /k3y/live/zuna HTTP/1.1\r\n\r\n");
    return page.read_to_end(5s) == stream_head() + "ok";
  }));
}

// The response head has a deadline of its own: an upstream that keeps the connection alive with a
// header line now and then, never ending its head, is given up like a silent one.
TEST(StreamProxy, AHeadThatNeverEndsIsGivenUp) {
  std::string endless_head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 2000; ++i) endless_head += "X-Pad: " + std::to_string(i) + "\r\n";
  std::atomic<int> left{0};
  FakeUpstream origin(FakeUpstream::trickle(endless_head, 5ms, &left));
  ServerOptions options;
  options.ports = {};
  options.upstreams = upstreams_at(origin.port(), origin.port(), origin.port());
  options.warm_up = false;
  options.key = std::string(kKey);
  options.limits.head_timeout_ms = 1500;
  auto port = start_server(options);
  ASSERT_TRUE(port) << port.error();
  StderrCapture log;
  std::string answer = ask(*port, "GET /k3y/live/zuna HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << answer;
  // Every candidate trickles; the answer names the last one.
  EXPECT_NE(answer.find(local(origin.port()) + "/zuna: no complete response head within 1500 ms"), std::string::npos)
      << answer;
  EXPECT_TRUE(wait_until([&] { return left.load() == 4; }));
}

// The upstream's Content-Type goes into the page's response head. A value with a CR or LF inside
// would write lines of its own there, and one of absurd length is no media type: either is dropped
// (the default type goes out) and logged.
TEST(StreamProxy, AnUnfitContentTypeIsDropped) {
  struct Case {
    std::string type;
    std::string line;
  } cases[] = {
      {"audio/mpeg\rSet-Cookie: a=b", "[KOVRIX] stream proxy: upstream Content-Type with control characters dropped"},
      {"audio/" + std::string(100000, 'x'), "[KOVRIX] stream proxy: upstream Content-Type over 256 bytes dropped"},
  };
  for (const auto& c : cases) {
    FakeUpstream origin(FakeUpstream::routes({{"/live/zuna", {200, {"Content-Type: " + c.type, "Content-Length: 2"}, "ok"}}}));
    uint16_t port = start_relay(upstreams_at(origin.port(), origin.port(), origin.port()));
    StderrCapture log;
    EXPECT_EQ(ask(port, "GET /k3y/live/zuna HTTP/1.1\r\n\r\n"), stream_head() + "ok");
    EXPECT_TRUE(log.wait_for_line(c.line, 5s));
  }
  // A long but sane one is passed on.
  const std::string sane = "audio/mpeg; codecs=mp3; x=" + std::string(200, 'y');
  FakeUpstream origin(FakeUpstream::routes({{"/live/zuna", {200, {"Content-Type: " + sane, "Content-Length: 2"}, "ok"}}}));
  uint16_t port = start_relay(upstreams_at(origin.port(), origin.port(), origin.port()));
  EXPECT_EQ(ask(port, "GET /k3y/live/zuna HTTP/1.1\r\n\r\n"), stream_head(sane) + "ok");
}

// ---------------------------------------------------------------------------------------------
// Against the stand-in: the relayed stream is plain MP3, while a direct request that asks for
// metadata gets it interleaved.

// The stand-in on ports the system picks; it names them in its ready line.
class StandIn {
 public:
  StandIn() {
    std::string exe = std::string(KOVRIX_BUILD_DIR) + "/kovrix-stand-in";
    int out[2];
    if (::access(exe.c_str(), X_OK) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {exe.c_str(), "--origin-port", "0", "--stream-port", "0", nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string seen;
    char buf[256];
    while (pid_ > 0 && seen.find('\n', seen.find("stand-in ready")) == std::string::npos) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    origin_port_ = port_after(seen, "origin=http://127.0.0.1:");
    stream_port_ = port_after(seen, "stream=http://127.0.0.1:");
    // Keep reading whatever else it prints, so it never blocks on a full pipe.
    drain_ = std::thread([fd = out[0]] {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    });
  }
  ~StandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
  }
  bool ready() const { return origin_port_ != 0 && stream_port_ != 0; }
  uint16_t origin_port() const { return origin_port_; }
  uint16_t stream_port() const { return stream_port_; }

 private:
  static uint16_t port_after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return 0;
    return static_cast<uint16_t>(std::atoi(text.c_str() + at + key.size()));
  }
  pid_t pid_ = 0;
  uint16_t origin_port_ = 0, stream_port_ = 0;
  std::thread drain_;
};

TEST(StreamProxyStandIn, RelayedStreamIsPlainMp3) {
  StandIn stand_in;
  ASSERT_TRUE(stand_in.ready()) << "kovrix-stand-in did not start (build it: ninja kovrix-stand-in)";

  // Direct, asking for metadata: a StreamTitle block sits right after the first icy-metaint bytes,
  // and the frame walk trips over it.
  {
    RawClient direct(stand_in.origin_port());
    direct.send("GET /live/zuna HTTP/1.1\r\nHost: 127.0.0.1\r\nIcy-MetaData: 1\r\nConnection: close\r\n\r\n");
    std::string head = direct.read_head();
    size_t at = head.find("icy-metaint: ");
    ASSERT_NE(at, std::string::npos) << head;
    size_t metaint = std::stoul(head.substr(at + 13));
    std::string body = direct.read_bytes(metaint + 1);
    ASSERT_EQ(body.size(), metaint + 1);
    size_t block = static_cast<unsigned char>(body.back()) * 16u;
    ASSERT_GT(block, 0u);
    std::string meta = direct.read_bytes(block);
    EXPECT_EQ(meta.rfind("StreamTitle='", 0), 0u) << meta;
    Mp3Scan scan = scan_mp3_frames(body + meta + direct.read_bytes(4096));
    EXPECT_TRUE(scan.broken);
  }

  // Through the relay: nothing but chained MP3 frames.
  uint16_t port = start_relay(upstreams_at(stand_in.origin_port(), stand_in.stream_port(), closed_port()));
  StderrCapture log;
  RawClient page(port);
  page.send("GET /k3y/live/zuna HTTP/1.1\r\nRange: bytes=0-\r\n\r\n");
  ASSERT_EQ(page.read_head(), stream_head());
  std::string body = page.read_bytes(64 * 1024);
  ASSERT_EQ(body.size(), 64u * 1024);
  EXPECT_EQ(body.find("StreamTitle"), std::string::npos);
  Mp3Scan scan = scan_mp3_frames(body);
  EXPECT_TRUE(scan.found);
  EXPECT_FALSE(scan.broken) << "not a frame at " << scan.broken_at;
  EXPECT_LT(scan.first_frame, 2048u);
  EXPECT_GT(scan.frames, 100u);
  EXPECT_TRUE(handler_lines(log).empty());
}

}  // namespace
