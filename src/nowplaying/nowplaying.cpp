#include "nowplaying/nowplaying.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

#include "base/http.h"
#include "base/json_limits.h"
#include "base/unicode_space.h"
#include "kovrix_config.h"

namespace kovrix::nowplaying {
namespace {

constexpr uint32_t kMaxSid = 99;
constexpr long kConnectTimeoutMs = 1500;
constexpr long kReadTimeoutMs = 3000;
// A real source answers within a second; one that trickles is dropped after this, whatever it sends.
constexpr long kTotalTimeoutMs = 6000;
// A station record is a few hundred bytes, the stream server's statistics about one kilobyte; a
// body over this is not a record and is not read further.
constexpr size_t kMaxBody = 64u << 10;
constexpr JsonLimits kRecordLimits{kMaxBody, 128, 256};

uint64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

// Control characters go (a NUL would cut the title short in the overlay), white space runs become
// one blank, and a title longer than any display holds is cut.
std::string tidy_title(std::string_view raw) {
  std::string words = collapse_unicode_space(display_text(raw, SIZE_MAX));
  return std::string(trim_unicode_space(display_text(words, kMaxDisplayChars)));
}

bool names_listeners_or_status(const Json& value) {
  return value.is_object() && (value.contains("streamstatus") || value.contains("currentlisteners"));
}

Result<Json> fetch_blocking(uint32_t sid, const Sources& sources) {
  std::optional<Json> fallback;
  for (const auto& url : source_addresses(sid, sources, now_millis())) {
    http::Request req;
    req.url = url;
    req.connect_timeout_ms = kConnectTimeoutMs;
    req.read_timeout_ms = kReadTimeoutMs;
    req.total_timeout_ms = kTotalTimeoutMs;
    req.max_body = kMaxBody;
    // The record goes on screen and to the desktop: it must come from the source asked.
    req.same_origin_redirects = true;
    auto res = http::fetch(req);
    if (!res || res->status >= 400 || res->truncated) continue;
    auto value = parse_body(res->body);
    if (!value) continue;
    std::string title = record_title(*value);
    if (!title.empty()) {
      (*value)["songtitle"] = std::move(title);
      return std::move(*value);
    }
    if (!fallback && names_listeners_or_status(*value)) fallback = std::move(*value);
  }
  if (fallback) return std::move(*fallback);
  return fail("nowplaying unavailable");
}

}  // namespace

Sources Sources::configured() {
  return Sources{config::kServiceOrigin, config::kStreamServer, config::kLocalStreamServer};
}

std::vector<std::string> source_addresses(uint32_t sid, const Sources& sources, uint64_t now_ms) {
  std::string id = std::to_string(sid);
  std::vector<std::string> list{
      sources.origin + "/nowplaying.php?sid=" + id + "&_=" + std::to_string(now_ms),
      sources.stream_server + "/stats?sid=" + id + "&json=1",
  };
  if (!sources.local_server.empty()) list.push_back(sources.local_server + "/stats?sid=" + id + "&json=1");
  return list;
}

Result<Json> parse_body(std::string_view body) { return parse_json(body, kRecordLimits); }

std::string record_title(const Json& value) {
  if (!value.is_object()) return {};
  for (const char* key : {"songtitle", "title", "song"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_string()) return {};
    return tidy_title(it->get_ref<const std::string&>());
  }
  return {};
}

Result<Json> fetch_nowplaying(uint32_t sid, const Sources& sources) {
  if (sid == 0 || sid > kMaxSid) return fail("bad sid");
  // The page only sees the three texts; an unexpected failure of the job is one of them.
  try {
    return fetch_blocking(sid, sources);
  } catch (const std::exception& e) {
    return fail(std::string("join error: ") + e.what());
  } catch (...) {
    return fail("join error: the fetch job failed");
  }
}

}  // namespace kovrix::nowplaying
