// Fuzz target: the bounded JSON reader and the two parsers built on it (the now-playing record with
// its title, the release manifest). Besides not crashing, results must keep their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/json_limits.h"
#include "nowplaying/nowplaying.h"
#include "updates/updater.h"

using namespace kovrix;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Walks a value without recursion and checks every object's member count and the depth.
void check_bounds(const Json& root, size_t max_members, size_t max_depth) {
  std::vector<std::pair<const Json*, size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    check(depth <= max_depth);
    if (v->is_object()) check(v->size() <= max_members);
    for (const auto& child : *v) todo.push_back({&child, depth + 1});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto record = nowplaying::parse_body(text);
  if (record) {
    check_bounds(*record, 256, 128);
    std::string title = nowplaying::record_title(*record);
    check(title.size() <= 300 * 4);
    for (char c : title) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    check(title.empty() || (title.front() != ' ' && title.back() != ' '));
  }

  auto manifest = updater::parse_manifest(text);
  if (manifest) check_bounds(*manifest, 256, 32);

  LimitedJson small = parse_limited_json(text, JsonLimits{size, 3, 4});
  if (small.refusal == JsonRefusal::None) check_bounds(small.value, 4, 3);
  return 0;
}
