// Where the relay looks for a stream, and what it keeps of an upstream's head.
#include "base/log.h"
#include "kovrix_config.h"
#include "stream_proxy/answers.h"
#include "stream_proxy/proxy.h"

namespace kovrix::proxy {

namespace {

// A media type with its parameters is a few dozen bytes; anything longer is not one.
constexpr size_t kMaxContentType = 256;

}  // namespace

Upstreams Upstreams::from_config() {
  return Upstreams{config::kServiceOrigin, config::kStreamServer, config::kLocalStreamServer};
}

std::vector<std::string> Upstreams::candidates(std::string_view mount) const {
  // The mount is limited to a-z, 0-9, "-" and "_", so it needs no escaping.
  std::string m(mount);
  std::vector<std::string> list{origin + "/live/" + m, origin + "/stream.php?mount=" + m, stream_server + "/" + m};
  if (!local_server.empty()) list.push_back(local_server + "/" + m);
  return list;
}

std::optional<std::string> usable_content_type(std::string_view value) {
  if (has_control_characters(value)) {
    log_line("stream proxy: upstream Content-Type with control characters dropped");
    return std::nullopt;
  }
  if (value.size() > kMaxContentType) {
    log_line("stream proxy: upstream Content-Type over " + std::to_string(kMaxContentType) + " bytes dropped");
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace kovrix::proxy
