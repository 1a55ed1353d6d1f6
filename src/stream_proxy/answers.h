// What the relay writes to the page besides the stream's bytes (internal to the relay).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovrix::proxy {

inline constexpr const char* kDefaultContentType = "audio/mpeg";

// An upstream header value must not carry CR, LF or other control characters into our own head.
inline bool has_control_characters(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// The head of a relayed stream. Accept-Ranges: none makes web engines play it as a live stream
// instead of buffering it like a file.
inline std::string stream_head(const std::string& content_type) {
  std::string h = "HTTP/1.1 200 OK\r\n";
  h += "Content-Type: " + content_type + "\r\n";
  h += "Cache-Control: no-cache, no-store\r\n";
  h += "Access-Control-Allow-Origin: *\r\n";
  h += "Connection: close\r\n";
  h += "Accept-Ranges: none\r\n";
  h += "\r\n";
  return h;
}

// The upstream's Content-Type as our head may carry it. The value goes into the page's response
// head: a CR or LF inside it would let the upstream write lines of its own there, and a value of
// absurd length is no media type. Either is dropped (the default type is used) and the reason logged.
std::optional<std::string> usable_content_type(std::string_view value);

inline std::string bad_gateway(const std::string& body) {
  std::string a = "HTTP/1.1 502 Bad Gateway\r\n";
  a += "Content-Type: text/plain; charset=utf-8\r\n";
  a += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  a += "Connection: close\r\n";
  a += "\r\n";
  a += body;
  return a;
}

}  // namespace kovrix::proxy
