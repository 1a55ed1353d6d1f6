// The station's now-playing record, fetched by the host so the web view's cross-origin limits do
// not apply. Blocking: runs on a worker (the command is asynchronous).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kovrix::nowplaying {

// Where the three sources live. configured() is the build's service; tests point it elsewhere.
struct Sources {
  std::string origin;         // "/nowplaying.php?sid=" on the service origin
  std::string stream_server;  // "/stats?sid=" on the service's stream server
  std::string local_server;   // "/stats?sid=" on a stream server on this machine
  static Sources configured();
};

// The three addresses in the order they are asked; only the first carries the time value.
std::vector<std::string> source_addresses(uint32_t sid, const Sources& sources, uint64_t now_ms);

// One JSON value and nothing after it but blanks, tabs, carriage returns and line feeds;
// at most 64 KiB, 128 levels of arrays and objects and 256 members in any object.
Result<Json> parse_body(std::string_view body);

// The title a record names: the first of "songtitle", "title", "song" that is present decides,
// and it counts only when it is a string. White space runs become one blank; ends are trimmed;
// other control characters are dropped and the title is cut after 300 characters.
std::string record_title(const Json& value);

// Errors: "bad sid", "nowplaying unavailable", "join error: " + text.
Result<Json> fetch_nowplaying(uint32_t sid, const Sources& sources = Sources::configured());

}  // namespace kovrix::nowplaying
