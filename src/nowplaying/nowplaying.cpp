#include "nowplaying/nowplaying.h"

#include <chrono>
#include <exception>
#include <optional>

#include "base/http.h"
#include "base/unicode_space.h"
#include "kovrix_config.h"

namespace kovrix::nowplaying {
namespace {

constexpr uint32_t kMaxSid = 99;
constexpr long kConnectTimeoutMs = 1500;
constexpr long kReadTimeoutMs = 3000;
constexpr int kMaxNesting = 128;
// A station record is a few hundred bytes; a body this large is not one.
constexpr size_t kMaxBody = 16u << 20;

uint64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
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
    req.max_body = kMaxBody;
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
  return Sources{config::kServiceOrigin, config::kStreamServer, "http://127.0.0.1:8000"};
}

std::vector<std::string> source_addresses(uint32_t sid, const Sources& sources, uint64_t now_ms) {
  std::string id = std::to_string(sid);
  return {
      sources.origin + "/nowplaying.php?sid=" + id + "&_=" + std::to_string(now_ms),
      sources.stream_server + "/stats?sid=" + id + "&json=1",
      sources.local_server + "/stats?sid=" + id + "&json=1",
  };
}

Result<Json> parse_body(std::string_view body) {
  bool too_deep = false;
  // The parser and the value's destructor work without recursion, so a deeply nested body costs
  // memory in proportion to its size, never stack; the callback only marks it as refused.
  Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxNesting) {
      too_deep = true;
      return false;
    }
    return true;
  };
  Json value = Json::parse(body.begin(), body.end(), limit, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
  if (too_deep) return fail("nested too deeply");
  if (value.is_discarded()) return fail("not a JSON value");
  return value;
}

std::string record_title(const Json& value) {
  if (!value.is_object()) return {};
  for (const char* key : {"songtitle", "title", "song"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_string()) return {};
    return collapse_unicode_space(it->get_ref<const std::string&>());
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
