// JSON from outside the program (the network, the page) parsed within bounds.
// The order-keeping object type finds a member by walking the members before
// it, so an object of n members costs n*n/2 steps to build: 40 000 members
// already take a second. Every text from outside therefore goes through here,
// with a byte limit, a nesting limit and a limit on the members of one object.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace kovrix {

struct JsonLimits {
  size_t max_bytes;
  int max_depth = 128;       // levels of arrays and objects
  size_t max_members = 256;  // members of any one object
};

enum class JsonRefusal { None, TooLarge, TooDeep, TooManyMembers, NotJson };

struct LimitedJson {
  Json value;  // discarded unless refusal is None
  JsonRefusal refusal = JsonRefusal::None;
};

// One JSON value with nothing after it but blanks, tabs, carriage returns and
// line feeds. A text over a limit is refused as soon as the limit is passed;
// the parse never recurses, so nothing here depends on the stack.
LimitedJson parse_limited_json(std::string_view text, const JsonLimits &limits);

// The same as a result: errors "too large", "nested too deeply", "too many
// members in an object", "not a JSON value".
Result<Json> parse_json(std::string_view text, const JsonLimits &limits);

const char *refusal_text(JsonRefusal refusal);

}  // namespace kovrix
