// Fuzz target: the relay's request parsing (one read of raw bytes -> request kind, target, mount).
// Besides not crashing, every result must keep the rules the server relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stream_proxy/proxy.h"

using namespace kovrix::proxy;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool valid_mount(const std::string& m) {
  if (m.empty() || m.size() > 32) return false;
  for (char c : m)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size > 8192 ? 8192 : size);
  ParsedRequest req = parse_request(bytes);

  // The decoded text is valid UTF-8 and decoding it again changes nothing.
  std::string text = decode_utf8_lossy(bytes);
  check(decode_utf8_lossy(text) == text);

  check(req.line.find('\n') == std::string::npos);
  check(!req.target.empty());
  check(text.find(req.line) == 0);
  std::string_view line = req.line;
  check((req.kind == RequestKind::Options) == (line.substr(0, 8) == "OPTIONS "));
  if (req.kind != RequestKind::Options)
    check((req.kind == RequestKind::Head) == (line.substr(0, 5) == "HEAD "));
  if (req.kind == RequestKind::Stream) {
    check(req.mount == mount_from_target(req.target));
    if (req.mount) check(valid_mount(*req.mount));
  } else {
    check(!req.mount);
  }

  // The mount rule on the raw bytes as a target: never anything outside the allowed set.
  auto mount = mount_from_target(text);
  if (mount) check(valid_mount(*mount));
  return 0;
}
