// The now-playing fetcher against three fake sources on loopback: which source wins, how the title
// is tidied, and that the record otherwise comes back as the source sent it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "main/commands.h"
#include "nowplaying/nowplaying.h"
#include "support/fake_upstream.h"

using namespace kovrix;
using kovrix::test::FakeUpstream;
using namespace std::chrono_literals;

namespace {

// One source's behaviour: an HTTP answer, or nobody listening.
struct Source {
  int status = 0;  // 0: connection refused
  std::string body;
};
Source answer(std::string body) { return Source{200, std::move(body)}; }
Source status(int code, std::string body = "") { return Source{code, std::move(body)}; }
// Status stays 0, which makes FakeSource point at a closed port.
const Source kRefused{};

// A running fake for one source; absent when the source refuses connections.
struct FakeSource {
  // Null for a source that refuses connections, so it must be tested before use.
  std::unique_ptr<FakeUpstream> server;
  std::string base;
  // Base is set on both paths, so the fetcher is given an address whether or not anything listens
  // there.
  explicit FakeSource(const Source& s) {
    if (s.status == 0) {
      base = "http://127.0.0.1:" + std::to_string(test::closed_port());
      return;
    }
    // The handler keeps its own copy of s: tests pass temporaries such as answer("[]"), which are
    // gone once the fakes are built, while requests come later.
    server = std::make_unique<FakeUpstream>([s](int fd, const test::SeenRequest&) {
      test::send_all(fd, test::http_head(s.status, {"Content-Type: application/json",
                                                    "Content-Length: " + std::to_string(s.body.size())}) +
                             s.body);
    });
    base = server->base();
  }
  // The path and query of the requests seen so far. An empty list means the source was not asked
  // or has no server, so a test that wants to prove "not asked" needs a listening source.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    if (server)
      for (const auto& r : server->requests()) out.push_back(r.target);
    return out;
  }
};

// The three fakes live as long as this object, so it must outlive the fetch that uses sources().
// Their order is the order in which the fetcher tries them.
struct Sources3 {
  FakeSource one, two, three;
  Sources3(const Source& a, const Source& b, const Source& c) : one(a), two(b), three(c) {}
  nowplaying::Sources sources() const { return {one.base, two.base, three.base}; }
};

// An object with a title and then n - 1 more members.
std::string many_members(int n, const char* title = "One") {
  // The title counts as the first member and the loop starts at 1, so n is the total:
  // many_members(3) gives {"songtitle":"One","m1":1,"m2":2}.
  std::string s = std::string(R"({"songtitle":")") + title + "\"";
  for (int i = 1; i < n; ++i) s += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

// Inside a member of an object the depth is one more than levels: nested_arrays(127) there makes
// 128 levels, the deepest record accepted, and nested_arrays(128) makes 129, which is refused.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST(NowPlaying, SourcesInOrderFirstTitleWins) {
  // A source with a usable title ends the search. Failing that, the first object holding
  // currentlisteners or streamstatus, even as null, is returned unchanged; with neither, the fetch
  // fails. A songtitle member hides title even when it is null. The 300 limit counts characters,
  // not bytes: 299 letters and one two-byte letter are kept, and the next letter is cut.
  struct Case {
    const char* what;
    Source one, two, three;
    std::optional<std::string> record;  // the result's JSON text, or
    const char* error;                   // the failure text
  } cases[] = {
      {"title tidied, members kept in order",
       answer(R"({"z":1,"songtitle":"  Artist \t-  Title\n","currentlisteners":5,"a":[1,{"b":2}]})"),
       answer(R"({"songtitle":"later"})"), answer(R"({"songtitle":"later"})"),
       R"({"z":1,"songtitle":"Artist - Title","currentlisteners":5,"a":[1,{"b":2}]})", nullptr},
      {"Unicode white space counts", answer(R"({"songtitle":"\u00a0A\u2003\u3000B\u2028"})"),
       kRefused, kRefused, R"({"songtitle":"A B"})", nullptr},
      {"title only: songtitle added at the end", answer(R"({"title":"  T  x ","x":null})"), kRefused,
       kRefused, R"({"title":"  T  x ","x":null,"songtitle":"T x"})", nullptr},
      {"song only", answer(R"({"song":"S"})"), kRefused, kRefused, R"({"song":"S","songtitle":"S"})",
       nullptr},
      {"null songtitle hides title", answer(R"({"songtitle":null,"title":"T","currentlisteners":3})"),
       answer(R"({"songtitle":"Two"})"), kRefused, R"({"songtitle":"Two"})", nullptr},
      {"null songtitle object is still a fallback",
       answer(R"({"songtitle":null,"title":"T","currentlisteners":3})"), status(500), kRefused,
       R"({"songtitle":null,"title":"T","currentlisteners":3})", nullptr},
      {"numeric songtitle without listeners", answer(R"({"songtitle":5,"title":"T"})"), kRefused,
       kRefused, std::nullopt, "nowplaying unavailable"},
      {"first source unreachable", kRefused, answer(R"({"songtitle":"From stats","streamstatus":1})"),
       answer(R"({"songtitle":"local"})"), R"({"songtitle":"From stats","streamstatus":1})", nullptr},
      {"404 is skipped even with a title", status(404, R"({"songtitle":"hidden"})"),
       answer(R"({"songtitle":"B"})"), kRefused, R"({"songtitle":"B"})", nullptr},
      {"fallback kept unchanged", answer(R"({"songtitle":"","currentlisteners":12})"), status(404),
       kRefused, R"({"songtitle":"","currentlisteners":12})", nullptr},
      {"first fallback wins, null counts", answer(R"({"streamstatus":1})"),
       answer(R"({"currentlisteners":null})"), answer("{}"), R"({"streamstatus":1})", nullptr},
      {"third source answers", status(503), kRefused, answer(R"({"songtitle":"Local"})"),
       R"({"songtitle":"Local"})", nullptr},
      {"arrays, numbers and strings", answer(R"(["songtitle"])"), answer("42"), answer(R"("text")"),
       std::nullopt, "nowplaying unavailable"},
      {"white-space-only title is no title", answer("{\"songtitle\":\" \\t\\u3000 \",\"streamstatus\":0}"),
       kRefused, answer(R"({"songtitle":"   "})"), R"({"songtitle":" \t　 ","streamstatus":0})", nullptr},
      {"trailing text refused, trailing blanks allowed", answer(R"({"songtitle":"A"} x)"),
       answer("{\"songtitle\":\"B\"} \r\n\t "), kRefused, R"({"songtitle":"B"})", nullptr},
      {"empty and truncated bodies", answer(""), answer(R"({"songtitle":"A")"),
       answer(R"({"songtitle":"C"})"), R"({"songtitle":"C"})", nullptr},
      {"128 levels are read", answer(R"({"songtitle":"Deep","d":)" + nested_arrays(127) + "}"), kRefused,
       kRefused, R"({"songtitle":"Deep","d":)" + nested_arrays(127) + "}", nullptr},
      {"control characters dropped", answer(R"({"songtitle":"A\u0000B\u0001 C\u007f\u0085D"})"), kRefused,
       kRefused, R"({"songtitle":"AB C D"})", nullptr},
      {"bidirectional controls dropped",
       answer(R"({"songtitle":"\u202eA\u2066B\u2069\u200e-\u200f\u202aC\u202b\u202c\u202dD\u2067\u2068"})"),
       kRefused, kRefused, R"({"songtitle":"AB-CD"})", nullptr},
      {"cut after 300 characters", answer(R"({"songtitle":")" + std::string(400, 'x') + R"( y"})"), kRefused,
       kRefused, R"({"songtitle":")" + std::string(300, 'x') + R"("})", nullptr},
      {"cut on a character boundary", answer(R"({"songtitle":")" + std::string(299, 'a') + "\u0416\u0416\"}"),
       kRefused, kRefused, R"({"songtitle":")" + std::string(299, 'a') + "\u0416\"}", nullptr},
      {"object and array titles are no titles", answer(R"({"songtitle":{"a":1}})"), answer(R"({"title":["A","B"]})"),
       answer(R"({"song":12345,"currentlisteners":1})"), R"({"song":12345,"currentlisteners":1})", nullptr},
      {"257 members are refused", answer(many_members(257)), answer(many_members(256, "Two")), kRefused,
       many_members(256, "Two"), nullptr},
      {"129 levels are refused", answer(R"({"songtitle":"Deep","d":)" + nested_arrays(128) + "}"),
       answer(std::string(1'000'000, '[')), answer(R"({"songtitle":"Shallow"})"),
       R"({"songtitle":"Shallow"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh fakes for each case, so no answer or request carries over from the one before.
    Sources3 fakes(c.one, c.two, c.three);
    auto result = nowplaying::fetch_nowplaying(7, fakes.sources());
    if (c.record) {
      ASSERT_TRUE(result.ok()) << result.error();
      // Comparing the dumped text checks member order as well as values, which comparing parsed
      // objects might not.
      EXPECT_EQ(result->dump(), *c.record);
    } else {
      ASSERT_FALSE(result.ok()) << result->dump();
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(NowPlaying, LaterSourcesAreNotAskedOnceATitleIsFound) {
  Sources3 fakes(answer(R"({"songtitle":"One"})"), answer(R"({"songtitle":"Two"})"),
                 answer(R"({"songtitle":"Three"})"));
  ASSERT_TRUE(nowplaying::fetch_nowplaying(7, fakes.sources()).ok());
  // Exactly one request also rules out a retry of the source that answered.
  EXPECT_EQ(fakes.one.targets().size(), 1u);
  // Both later sources are listening and have a title ready, so an empty list can only mean they
  // were not contacted.
  EXPECT_TRUE(fakes.two.targets().empty());
  EXPECT_TRUE(fakes.three.targets().empty());
}

TEST(NowPlaying, AddressesCarryTheIdAndOnlyTheFirstTheTime) {
  // The two ends of the accepted range; 0 and 100 are refused in BadSidFailsWithoutARequest.
  for (uint32_t sid : {1u, 99u}) {
    // A 404, an array and null give neither a title nor a fallback, so the fetcher has to go
    // through all three sources and each address can be checked.
    Sources3 fakes(status(404), answer("[]"), answer("null"));
    auto now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    // The clock is read on both sides of the fetch, so the time in the address must fall between
    // the two readings, ends included.
    long long before = now();
    auto result = nowplaying::fetch_nowplaying(sid, fakes.sources());
    long long after = now();
    EXPECT_EQ(result.error(), "nowplaying unavailable");

    const std::string id = std::to_string(sid);
    auto one = fakes.one.targets();
    ASSERT_EQ(one.size(), 1u);
    const std::string prefix = "/nowplaying.php?sid=" + id + "&_=";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It has to hold before substr takes the rest as the number.
    ASSERT_EQ(one[0].rfind(prefix, 0), 0u) << one[0];
    long long stamp = std::stoll(one[0].substr(prefix.size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Comparing the whole list proves both that there was a single request and that it carried no
    // time parameter.
    EXPECT_EQ(fakes.two.targets(), std::vector<std::string>{"/stats?sid=" + id + "&json=1"});
    EXPECT_EQ(fakes.three.targets(), std::vector<std::string>{"/stats?sid=" + id + "&json=1"});
  }
}

TEST(NowPlaying, BadSidFailsWithoutARequest) {
  Sources3 fakes(answer(R"({"songtitle":"A"})"), answer(R"({"songtitle":"A"})"),
                 answer(R"({"songtitle":"A"})"));
  // Just below the range, just above it, and the largest value the type can hold.
  for (uint32_t sid : {0u, 100u, 4294967295u}) {
    auto result = nowplaying::fetch_nowplaying(sid, fakes.sources());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "bad sid");
  }
  // All three sources would have answered with a title, so the refusal must come from the check on
  // the id, before any connection.
  EXPECT_TRUE(fakes.one.targets().empty());
  EXPECT_TRUE(fakes.two.targets().empty());
  EXPECT_TRUE(fakes.three.targets().empty());
}

TEST(NowPlaying, CommandRowTakesAnUnsigned32BitSid) {
  const auto* row = bridge::find_command("fetch_nowplaying");
  // Fatal, because the lines below read through row; the size check further down guards args[0] in
  // the same way.
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->mode, bridge::Mode::Async);
  ASSERT_EQ(row->args.size(), 1u);
  EXPECT_STREQ(row->args[0].name, "sid");
  EXPECT_EQ(row->args[0].type, bridge::ArgType::U32);
  EXPECT_TRUE(row->args[0].required);
  // A text sid is refused by the table before the handler (and any request) runs.
  EXPECT_TRUE(bridge::check_args(*row, Json::parse(R"({"sid":"1"})")).has_value());
  // An id of 0 goes through the real handler yet fails before any request, so the test needs no
  // network.
  EXPECT_EQ(row->run(Json::parse(R"({"sid":0})")).error(), "bad sid");
}

// A source that sends 16 MiB of one object with a million members (a body that once froze the
// player for minutes) is dropped after 64 KiB; the next source answers.
TEST(NowPlaying, AHostileHugeBodyIsRefusedUnread) {
  constexpr size_t kHuge = 16u << 20;
  std::atomic<size_t> sent{0};
  FakeUpstream huge([&sent](int fd, const test::SeenRequest&) {
    std::string chunk;
    // At least 64 KiB of whole members, each with its trailing comma, so chunks can follow one
    // another and still read as one object. The names repeat from chunk to chunk.
    for (int i = 0; chunk.size() < 65536; ++i) chunk += "\"k" + std::to_string(i) + "\":0,";
    std::string head =
        test::http_head(200, {"Content-Type: application/json", "Content-Length: " + std::to_string(kHuge)});
    if (!test::send_all(fd, head + "{")) return;
    // Counting starts at 1 for the brace already sent with the head, and the last piece is cut to
    // kHuge - n, so the body never runs past its Content-Length.
    for (size_t n = 1; n < kHuge; n += chunk.size()) {
      // A failed send means the fetcher has hung up; returning here ends the handler and leaves
      // sent at what went out before.
      if (!test::send_all(fd, std::string_view(chunk).substr(0, std::min(chunk.size(), kHuge - n)))) return;
      sent += chunk.size();
    }
  });
  FakeSource two(answer(R"({"songtitle":"Two"})"));
  // The second fake also stands in the third place, so the search cannot reach a real server.
  auto result = nowplaying::fetch_nowplaying(7, {huge.base(), two.base, two.base});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->dump(), R"({"songtitle":"Two"})");
  // The fetch can return while the handler is still sending, so sent is compared only after the
  // handler is done.
  ASSERT_TRUE(test::wait_until([&] { return huge.finished() == 1; }));
  // What the kernel's buffers took besides the 64 KiB read, and no more.
  EXPECT_LT(sent.load(), kHuge / 2);
}

// A source that answers one byte every 100 ms (a whole record would take a minute) is dropped by
// the limit on the whole request, and the next source answers.
TEST(NowPlaying, ATricklingSourceIsDroppedByTheWholeRequestLimit) {
  // Blanks between the title and the closing brace keep the record valid, so only its slowness can
  // rule it out. It is 620 bytes long, about 62 seconds at one byte every 100 ms.
  std::string record = R"({"songtitle":"Slow")" + std::string(600, ' ') + "}";
  std::atomic<int> left{0};
  FakeUpstream slow(FakeUpstream::trickle(
      test::http_head(200, {"Content-Length: " + std::to_string(record.size())}) + record, 100ms, &left));
  FakeSource two(answer(R"({"songtitle":"Two"})"));
  auto result = nowplaying::fetch_nowplaying(7, {slow.base(), two.base, two.base});
  ASSERT_TRUE(result.ok()) << result.error();
  // The slow record carries a title too, so "Two" shows that it was given up, not waited for.
  EXPECT_EQ(result->dump(), R"({"songtitle":"Two"})");
  ASSERT_TRUE(test::wait_until([&] { return slow.finished() == 1; }));
  EXPECT_EQ(left.load(), 1);
}

// A source's redirect is followed on the source's own origin only: a record from another host never
// reaches the screen or the desktop, and that host is never asked.
TEST(NowPlaying, RedirectsStayOnTheSourcesOrigin) {
  // Lives outside the loop so that the check after it covers the requests of every case.
  FakeSource elsewhere(answer(R"({"songtitle":"Elsewhere"})"));
  struct Case {
    const char* what;
    std::string location;
    // The title tells which path was taken: "Here" means the redirect was followed, "Two" that the
    // first source was passed over.
    const char* title;
  } cases[] = {
      {"same origin", "/np", "Here"},
      {"another port", elsewhere.base + "/np", "Two"},
      {"another scheme", "https://127.0.0.1/np", "Two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Any path but /np is answered with the redirect, so the record can be reached only by
    // following it. Holding c by reference works because this server is destroyed before the loop
    // moves on.
    FakeUpstream one([&c](int fd, const test::SeenRequest& req) {
      const std::string record = R"({"songtitle":"Here"})";
      if (req.target == "/np") {
        test::send_all(fd, test::http_head(200, {"Content-Length: " + std::to_string(record.size())}) + record);
        return;
      }
      test::send_all(fd, test::http_head(302, {"Location: " + c.location, "Content-Length: 0"}));
    });
    FakeSource two(answer(R"({"songtitle":"Two"})"));
    auto result = nowplaying::fetch_nowplaying(7, {one.base(), two.base, two.base});
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["songtitle"], c.title);
  }
  // Checking the title alone would miss a fetcher that contacts the other host and then throws its
  // answer away.
  EXPECT_TRUE(elsewhere.targets().empty());
}

// Without a stream server on this machine (a release build) only the service's two are asked.
TEST(NowPlaying, NoLocalSourceWithoutALocalServer) {
  // An empty third address drops that source, so two entries come back, not three. The last
  // argument, 5, is the time and appears only in the first.
  auto addresses = nowplaying::source_addresses(3, {"https://radio.example", "http://radio.example:8000", ""}, 5);
  EXPECT_EQ(addresses, (std::vector<std::string>{"https://radio.example/nowplaying.php?sid=3&_=5",
                                                 "http://radio.example:8000/stats?sid=3&json=1"}));
}
