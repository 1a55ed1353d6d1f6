#include "shell/page_call.h"

#include <string>

#include "base/json_limits.h"

namespace kovrix::shell {
namespace {

// A page message larger than 1 MiB is refused before it is parsed. Copying or printing a value
// recurses once per level, so a message nested deeper than 128 levels is refused while it is
// parsed, before any copy could exhaust the stack; so is an object of more members than any
// command takes, before it could cost quadratic time on the main thread.
constexpr JsonLimits kMessageLimits{1u << 20, 128, 256};

}  // namespace

Result<Json> parse_page_message(std::string_view text) {
  LimitedJson parsed = parse_limited_json(text, kMessageLimits);
  if (parsed.refusal != JsonRefusal::None && parsed.refusal != JsonRefusal::NotJson)
    return fail(std::string("bridge message ") + refusal_text(parsed.refusal));
  return std::move(parsed.value);
}

Result<PageCall> decode_page_call(const Json& msg) {
  if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) return fail("malformed bridge message");
  const std::string kind = msg["kind"].get<std::string>();
  if (kind == "window") {
    if (!msg.contains("op") || !msg["op"].is_string()) return fail("malformed window operation");
    return PageCall{CallKind::Window, msg["op"].get<std::string>(), msg.contains("args") ? msg["args"] : Json::array()};
  }
  if (kind != "invoke" || !msg.contains("name") || !msg["name"].is_string()) return fail("malformed bridge message");
  return PageCall{CallKind::Command, msg["name"].get<std::string>(),
                  msg.contains("args") ? msg["args"] : Json::object()};
}

}  // namespace kovrix::shell
