// A page message as the bridge receives it, on every system: JSON text within size and nesting
// limits, decoded into a command call or a window operation. Internal to the shell.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace kovrix::shell {

// Parses a message within the limits; the error is the page's rejection text.
Result<Json> parse_page_message(std::string_view text);

// {"kind": "invoke", "name", "args"} or {"kind": "window", "op", "args"}.
Result<PageCall> decode_page_call(const Json& msg);

}  // namespace kovrix::shell
