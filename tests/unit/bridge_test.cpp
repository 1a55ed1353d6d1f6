/*
 * Pins down the command bridge through its lookup and checking functions: which names resolve, how
 * arguments are refused, and which names the table and the build configuration must share. Table
 * rows carry a scope, and the tests keep command rows and window rows apart, each reached through
 * its own lookup. Argument cases go as parsed JSON straight to check_args, which hands back an
 * optional error text. The expected lists are written out in full, so a new or renamed command,
 * window operation, event or relay port has to be entered here as well.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/events.h"
#include "kovrix_config.h"
#include "main/commands.h"

using namespace kovrix;
using namespace kovrix::bridge;

TEST(Bridge, UnknownNamesAreRejectedWithoutRunning) {
  // Lookup must match the whole name and its case: "set_ui_language" merely extends set_ui_lang,
  // and "QUIT_APP" differs from quit_app only in case.
  for (const char* name : {"set_ui_language", "open_input_permissions", "", "QUIT_APP"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

TEST(Bridge, ArgumentChecksFollowTheTableOrder) {
  // A row made up for this test, with sid ahead of x because the order decides which error is
  // reported. The false on minW makes it optional, so it may be absent or null, but a value of the
  // wrong type is still refused.
  CommandDef def{"demo",
                 {{"sid", ArgType::U32, true}, {"x", ArgType::Number, true}, {"minW", ArgType::Number, false}},
                 Mode::Sync,
                 [](const Json&) -> Result<Json> { return Json(nullptr); }};
  // The sid cases probe both ends of the 32-bit range: 4294967295 (2^32 - 1) passes, while
  // 4294967296 and -1 are refused.
  struct Case {
    const char* args;
    const char* error;  // substring, or "" for accepted
  } cases[] = {
      {R"({"sid":1,"x":2})", ""},
      {R"({"sid":1,"x":2.5,"minW":null,"extra":"ignored"})", ""},
      {R"({"sid":"1","x":2})", "`sid`"},
      {R"({"sid":-1,"x":2})", "`sid`"},
      {R"({"sid":4294967296,"x":2})", "`sid`"},
      {R"({"sid":4294967295,"x":2})", ""},
      {R"({"sid":1.5,"x":2})", "`sid`"},
      {R"({"x":"a"})", "`sid`"},  // first failing argument in table order wins
      {R"({"sid":1})", "`x`"},
      {R"({"sid":1,"x":2,"minW":"3"})", "`minW`"},
      {R"([1,2])", "expected an object"},
  };
  for (const auto& c : cases) {
    auto err = check_args(def, Json::parse(c.args));
    if (*c.error == 0) {
      // The message is evaluated only when the expectation fails, so err is dereferenced only when
      // it holds a text.
      EXPECT_FALSE(err) << c.args << " -> " << *err;
    } else {
      // ASSERT leaves the test at once, which keeps the lines below from dereferencing an empty
      // err.
      ASSERT_TRUE(err) << c.args;
      EXPECT_NE(err->find(c.error), std::string::npos) << *err;
      EXPECT_NE(err->find("`demo`"), std::string::npos) << *err;
    }
  }
}

// Sorting makes comparisons independent of the table's order. Duplicates are kept, so a name with
// two rows shows up as a mismatch.
std::vector<std::string> row_names(Scope scope) {
  std::vector<std::string> names;
  for (const auto& c : command_table())
    if (c.scope == scope) names.push_back(c.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Bridge, TheTableHoldsExactlyTheTwelveCommands) {
  std::vector<std::string> names = row_names(Scope::Command);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"apply_shortcuts", "check_update", "fetch_nowplaying",
                                             "get_autostart", "install_update", "left_mouse_down", "quit_app",
                                             "set_autostart", "set_os_now_playing", "set_outer_frame",
                                             "set_ui_lang", "stream_proxy_base"}));
}

TEST(Bridge, MissingOrMistypedArgumentsRejectBeforeAnythingRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* names;  // the argument the rejection must name
  } cases[] = {
      {"fetch_nowplaying", R"({"sid":"1"})", "`sid`"},
      {"fetch_nowplaying", R"({})", "`sid`"},
      {"apply_shortcuts", R"({"spec":[]})", "`spec`"},
      {"set_autostart", R"({"enabled":1})", "`enabled`"},
      {"set_outer_frame", R"({"x":0,"y":0,"w":"a","h":1})", "`w`"},
      {"set_outer_frame", R"({"x":0,"y":0,"w":100,"h":100,"minW":"x"})", "`minW`"},
      {"set_os_now_playing", R"({"enabled":true,"playing":true,"title":"t","artist":"a","album":"b"})", "`coverUrl`"},
      {"set_os_now_playing", R"({"enabled":"yes","playing":1})", "`enabled`"},
  };
  for (const auto& c : cases) {
    const CommandDef* def = find_command(c.command);
    ASSERT_NE(def, nullptr) << c.command;
    auto err = check_args(*def, Json::parse(c.args));
    ASSERT_TRUE(err) << c.command << " " << c.args;
    EXPECT_NE(err->find(c.names), std::string::npos) << *err;
    // The backticks make this match the whole command name, not a part of a longer one.
    EXPECT_NE(err->find(std::string("`") + c.command + "`"), std::string::npos) << *err;
  }
}

// The contract (build configuration) and the table are two lists of the same names: each contract
// command has exactly one row, and no command row is outside the contract.
TEST(Bridge, EveryContractCommandHasExactlyOneRowAndNoRowIsOutsideIt) {
  std::vector<std::string> contract(config::kHostCommands.begin(), config::kHostCommands.end());
  std::sort(contract.begin(), contract.end());
  // adjacent_find sees only equal neighbours, so it relies on the sort above. With no duplicates
  // here, the equality below proves one row per name.
  EXPECT_EQ(std::adjacent_find(contract.begin(), contract.end()), contract.end()) << "a name twice in the contract";
  EXPECT_EQ(row_names(Scope::Command), contract);
  for (const auto& name : contract) EXPECT_NE(find_command(name), nullptr) << name;
}

TEST(Bridge, TheContractNamesTheHostsEventsWindowAndRelayPorts) {
  std::vector<std::string> events(config::kHostEvents.begin(), config::kHostEvents.end());
  // Neither side is sorted, so the order of the configured events is fixed too.
  EXPECT_EQ(events, (std::vector<std::string>{"ask-quit", "toggle-playback", "play-playback", "pause-playback",
                                              "station-next", "station-prev", "toggle-mini", "volume-up",
                                              "volume-down", "volume-mute", "check-update", "open-settings",
                                              "autostart-changed", "flush-prefs"}));
  for (const auto& e : events) EXPECT_TRUE(is_known_event(e)) << e;
  for (const char* e : {"kovrix:window-moved", "ask_quit", ""}) EXPECT_FALSE(is_known_event(e)) << e;
  EXPECT_EQ((std::vector<int>{config::kWindowWidth, config::kWindowHeight, config::kWindowMinWidth,
                              config::kWindowMinHeight}),
            (std::vector<int>{390, 700, 360, 600}));
  EXPECT_EQ(std::vector<uint16_t>(config::kRelayPorts.begin(), config::kRelayPorts.end()),
            (std::vector<uint16_t>{18765, 18766, 18767, 18768}));
}

// The page's window object reaches the host through window rows, not through command names.
TEST(Bridge, WindowOperationsAreRowsOfTheTableButNotCommands) {
  EXPECT_EQ(
      row_names(Scope::Window),
      (std::vector<std::string>{
          "availableMonitors", "close",      "currentMonitor", "hide",        "isVisible",      "minimize",
          "outerPosition",     "outerSize",  "primaryMonitor", "scaleFactor", "setAlwaysOnTop", "setBackgroundColor",
          "setFocus",          "setMaxSize", "setMinSize",     "setPosition", "setResizable",   "setSize",
          "setTitle",          "show",       "startDragging",  "unminimize"}));
  EXPECT_EQ(find_command("hide"), nullptr);
  EXPECT_EQ(find_window_op("quit_app"), nullptr);
  // The optional tells whether the callback ran, the Result inside whether it succeeded. Nothing
  // waits, so the refusal must arrive before invoke_window_op returns.
  std::optional<Result<Json>> answer;
  invoke_window_op("eval", Json::array(), [&](Result<Json> r) { answer.emplace(std::move(r)); });
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "window operation eval not allowed");
}
