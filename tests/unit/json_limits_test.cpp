// JSON from outside read within bounds: bytes, levels and the members of one
// object.
#include "base/json_limits.h"

#include <gtest/gtest.h>

#include <string>

using namespace kovrix;

namespace {

// An object of n members "k0".."k<n-1>", each holding 0.
std::string object_of(size_t n) {
  // Members are joined by a comma placed before each one except the first, so object_of(0) gives
  // "{}" and object_of(2) gives {"k0":0,"k1":0}.
  std::string s = "{";
  for (size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return s + "}";
}

}  // namespace

TEST(JsonLimits, EachBoundRefusesOneStepPastIt) {
  // 4096 bytes, 4 levels and 8 members: small enough for the cases to stand right at a bound and
  // one step past it. The 4096-byte text is 4094 letters plus two quotes; the fourth level in
  // "[[[{}]]]" is the empty object.
  const JsonLimits limits{4096, 4, 8};
  struct Case {
    const char *what;
    std::string text;
    JsonRefusal refusal;
  } cases[] = {
      {"8 members", object_of(8), JsonRefusal::None},
      {"9 members", object_of(9), JsonRefusal::TooManyMembers},
      {"members count per object", "[" + object_of(8) + "," + object_of(8) + "]", JsonRefusal::None},
      {"a nested object's members do not count for its parent",
       R"({"a":)" + object_of(8) + R"(,"b":1,"c":2,"d":3,"e":4,"f":5,"g":6,"h":7})", JsonRefusal::None},
      {"too many members inside a nested object", R"({"a":{"b":)" + object_of(9) + "}}",
       JsonRefusal::TooManyMembers},
      {"repeated names count too", R"({"a":0,"a":0,"a":0,"a":0,"a":0,"a":0,"a":0,"a":0,"a":0})",
       JsonRefusal::TooManyMembers},
      {"4 levels", "[[[{}]]]", JsonRefusal::None},
      {"5 levels", "[[[[{}]]]]", JsonRefusal::TooDeep},
      {"4096 bytes", "\"" + std::string(4094, 'x') + "\"", JsonRefusal::None},
      {"4097 bytes", "\"" + std::string(4095, 'x') + "\"", JsonRefusal::TooLarge},
      {"trailing blanks", "{} \r\n\t", JsonRefusal::None},
      {"trailing text", "{} x", JsonRefusal::NotJson},
      {"empty", "", JsonRefusal::NotJson},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    LimitedJson parsed = parse_limited_json(c.text, limits);
    EXPECT_EQ(parsed.refusal, c.refusal);
    // A refusal must leave a discarded value, and an accepted text must not.
    EXPECT_EQ(parsed.value.is_discarded(), c.refusal != JsonRefusal::None);
  }
}

TEST(JsonLimits, ValuesComeBackInTheirOrderAndErrorsAsText) {
  auto value = parse_json(R"({"z":1,"a":[true,null],"m":"x"})", JsonLimits{1024});
  ASSERT_TRUE(value.ok()) << value.error();
  // The comparison is on text, so a type that sorts its keys would fail here with a, m, z.
  EXPECT_EQ(value->dump(), R"({"z":1,"a":[true,null],"m":"x"})");
  // The text is far below the 1 MiB given, so only the default member limit can refuse it.
  EXPECT_EQ(parse_json(object_of(257), JsonLimits{1u << 20}).error(), "too many members in an object");
  EXPECT_EQ(parse_json("[[1]]", JsonLimits{1024, 1}).error(), "nested too deeply");
  EXPECT_EQ(parse_json("[1]", JsonLimits{2}).error(), "too large");
  EXPECT_EQ(parse_json("{", JsonLimits{1024}).error(), "not a JSON value");
}

// A 16 MiB text of one object with about a million members: refused at the
// 257th member rather than built (which would take hours in the order-keeping
// type).
TEST(JsonLimits, AHostileObjectIsRefusedAtTheFirstMemberTooMany) {
  // A member takes 12 or 13 bytes once its number has six or seven digits, so this comes to about
  // 18 MB, enough to cut down to 16 MiB.
  std::string text = object_of(1'500'000);
  ASSERT_GT(text.size(), 16u << 20);
  // The cut removes the closing brace, so a parser that read to the end would say NotJson.
  // TooManyMembers shows that it stopped earlier, and the 32 MiB limit keeps size out of it.
  text.resize(16u << 20);
  EXPECT_EQ(parse_limited_json(text, JsonLimits{32u << 20}).refusal, JsonRefusal::TooManyMembers);
}
