// The page bridge over web messages, against a fake web view that records what the host posts.
#include "shell/windows/message_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kovrix;
using namespace kovrix::shell;

namespace {

// Feeds raw page messages to a bridge and checks both ends: the call its handler receives and the
// text posted back, which this view records. A message is an id, a colon and a JSON call; the
// answer carries the same id, while an event has none. Where the handler replies at once, the
// answer is in `posted` as soon as receive returns.
struct FakeView : MessagePort {
  std::vector<std::string> posted;
  void post_to_page(const std::string& text) override { posted.push_back(text); }
};

// The answer the page reads for a call: {"ok":..,"value"|"error":..} inside {"id", "answer"}.
Json answer_of(const std::string& posted, long long id) {
  Json frame = Json::parse(posted);
  EXPECT_EQ(frame["id"].get<long long>(), id) << posted;
  // The answer is JSON text held in a string of the frame, so it takes a second parse.
  return Json::parse(frame["answer"].get<std::string>());
}

}  // namespace

TEST(WindowsBridge, AnswersACallOnceWithItsId) {
  FakeView view;
  std::vector<PageCall> calls;
  MessageBridge bridge(view, [&](PageCall call, Reply reply) {
    calls.push_back(call);
    reply(Json{{"port", 17000}});
  });
  bridge.receive(R"(42:{"kind":"invoke","name":"get-proxy-port","args":{"x":[1,"é"]}})");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, CallKind::Command);
  EXPECT_EQ(calls[0].name, "get-proxy-port");
  EXPECT_EQ(calls[0].args, Json::parse(R"({"x":[1,"é"]})"));
  ASSERT_EQ(view.posted.size(), 1u);
  EXPECT_EQ(answer_of(view.posted[0], 42), Json::parse(R"({"ok":true,"value":{"port":17000}})"));

  bridge.receive(R"(43:{"kind":"window","op":"setTitle","args":["KOVRIX"]})");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].kind, CallKind::Window);
  EXPECT_EQ(calls[1].name, "setTitle");
  // For a window call the name comes from `op`, and the arguments stay an array.
  EXPECT_EQ(calls[1].args, Json::parse(R"(["KOVRIX"])"));
}

TEST(WindowsBridge, RejectsBadCallsWithTheLinuxTexts) {
  FakeView view;
  // Any name but "fails" succeeds with null, so a bad message that got as far as the handler would
  // show as ok instead of the expected error.
  MessageBridge bridge(view, [](PageCall call, Reply reply) {
    reply(call.name == "fails" ? Result<Json>(fail("no such station")) : Result<Json>(Json()));
  });
  // These brackets are never closed, so the text is malformed too; the expected error shows that
  // depth is reported first. Likewise the oversized case is a well-formed JSON string, refused for
  // its length of 1048579 bytes.
  std::string deep(200, '[');
  struct Case {
    std::string message;
    std::string error;
  } cases[] = {
      {"not json", "malformed bridge message"},
      {R"({"kind":"invoke"})", "malformed bridge message"},
      {R"({"kind":"window"})", "malformed window operation"},
      {"\"" + std::string((1u << 20) + 1, 'a') + "\"", "bridge message too large"},
      {deep, "bridge message nested too deeply"},
      {R"({"kind":"invoke","name":"fails"})", "no such station"},
  };
  long long id = 1;
  for (const Case& c : cases) {
    // Emptied on each pass so that the count covers this message alone; the rising id exposes an
    // answer meant for an earlier one.
    view.posted.clear();
    bridge.receive(std::to_string(id) + ":" + c.message);
    ASSERT_EQ(view.posted.size(), 1u) << c.error;
    EXPECT_EQ(answer_of(view.posted[0], id), (Json{{"ok", false}, {"error", c.error}})) << c.error;
    ++id;
  }

  FakeView lone;
  MessageBridge no_handler(lone, {});
  no_handler.receive(R"(9:{"kind":"invoke","name":"play"})");
  ASSERT_EQ(lone.posted.size(), 1u);
  EXPECT_EQ(answer_of(lone.posted[0], 9), Json::parse(R"({"ok":false,"error":"command play not found"})"));
}

TEST(WindowsBridge, DropsMessagesWithoutAUsableId) {
  FakeView view;
  int calls = 0;
  MessageBridge bridge(view, [&](PageCall, Reply reply) {
    ++calls;
    reply(Json());
  });
  // With no usable id an error could not be matched to a call, so these are dropped silently. The
  // 16-digit id would fit a 64-bit integer; it is refused by the bridge's own limit, not by
  // overflow.
  const char* frames[] = {
      R"({"kind":"invoke","name":"play"})",
      R"(:{"kind":"invoke","name":"play"})",
      R"(0:{"kind":"invoke","name":"play"})",
      R"(1x:{"kind":"invoke","name":"play"})",
      R"(-1:{"kind":"invoke","name":"play"})",
      R"(1234567890123456:{"kind":"invoke","name":"play"})",
  };
  for (const char* f : frames) bridge.receive(f);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(view.posted.empty());
}

TEST(WindowsBridge, LateAnswerAfterTheWindowWentIsDropped) {
  FakeView view;
  // Declared outside the inner block so that the reply outlives its bridge; calling it then must
  // neither post nor touch the destroyed bridge.
  Reply kept;
  {
    MessageBridge bridge(view, [&](PageCall, Reply reply) { kept = reply; });
    bridge.receive(R"(5:{"kind":"invoke","name":"check-update"})");
  }
  ASSERT_TRUE(kept);
  kept(Json(true));
  EXPECT_TRUE(view.posted.empty());
}

TEST(WindowsBridge, EventsCarryNameAndPayloadText) {
  FakeView view;
  MessageBridge bridge(view, {});
  // The payload is passed as JSON text and stays a string in the frame, hence the escaped quotes
  // below. Events need no call handler, so an empty one will do.
  bridge.deliver_event("media-key", R"({"action":"toggle-playback"})");
  ASSERT_EQ(view.posted.size(), 1u);
  EXPECT_EQ(Json::parse(view.posted[0]),
            Json::parse(R"({"event":"media-key","payload":"{\"action\":\"toggle-playback\"}"})"));
}
