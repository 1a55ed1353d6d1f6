#include "base/json_limits.h"

#include <vector>

namespace kovrix {
namespace {

// Thrown from the parser's callback: ends the parse at the first member or
// level too many, so a hostile text costs no more than the part of it that was
// read.
struct Refused {
  JsonRefusal why;
};

}  // namespace

const char *refusal_text(JsonRefusal refusal) {
  switch (refusal) {
    case JsonRefusal::None: return "";
    case JsonRefusal::TooLarge: return "too large";
    case JsonRefusal::TooDeep: return "nested too deeply";
    case JsonRefusal::TooManyMembers: return "too many members in an object";
    case JsonRefusal::NotJson: return "not a JSON value";
  }
  return "";
}

LimitedJson parse_limited_json(std::string_view text, const JsonLimits &limits) {
  if (text.size() > limits.max_bytes) return {Json(Json::value_t::discarded), JsonRefusal::TooLarge};
  // members[d]: members seen so far in the object opened at depth d - 1.
  std::vector<size_t> members;
  Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json &) {
    auto level = static_cast<size_t>(depth);
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      if (depth >= limits.max_depth) throw Refused{JsonRefusal::TooDeep};
      if (members.size() < level + 2) members.resize(level + 2);
      members[level + 1] = 0;
    } else if (event == Json::parse_event_t::key) {
      if (members.size() <= level) members.resize(level + 1);
      if (++members[level] > limits.max_members) throw Refused{JsonRefusal::TooManyMembers};
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    if (value.is_discarded()) return {std::move(value), JsonRefusal::NotJson};
    return {std::move(value), JsonRefusal::None};
  } catch (const Refused &r) {
    return {Json(Json::value_t::discarded), r.why};
  }
}

Result<Json> parse_json(std::string_view text, const JsonLimits &limits) {
  LimitedJson parsed = parse_limited_json(text, limits);
  if (parsed.refusal != JsonRefusal::None) return fail(refusal_text(parsed.refusal));
  return std::move(parsed.value);
}

}  // namespace kovrix
