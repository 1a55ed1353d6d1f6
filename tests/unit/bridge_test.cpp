#include <gtest/gtest.h>

#include "main/commands.h"

using namespace kovrix;
using namespace kovrix::bridge;

TEST(Bridge, UnknownNamesAreRejectedWithoutRunning) {
  for (const char* name : {"set_ui_lang", "open_input_permissions", "", "QUIT_APP"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

TEST(Bridge, ArgumentChecksFollowTheTableOrder) {
  CommandDef def{"demo",
                 {{"sid", ArgType::U32, true}, {"x", ArgType::Number, true}, {"minW", ArgType::Number, false}},
                 Mode::Sync,
                 [](const Json&) -> Result<Json> { return Json(nullptr); }};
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
      EXPECT_FALSE(err) << c.args << " -> " << *err;
    } else {
      ASSERT_TRUE(err) << c.args;
      EXPECT_NE(err->find(c.error), std::string::npos) << *err;
      EXPECT_NE(err->find("`demo`"), std::string::npos) << *err;
    }
  }
}
