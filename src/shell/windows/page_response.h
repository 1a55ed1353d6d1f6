// Answers for the page's own origin (Windows): the embedded files are sent as they are stored,
// brotli-compressed, and the response names that encoding; the web engine decompresses them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kovrix::shell {

// The origin the page is served from; every address under it is answered by page_response.
inline constexpr const char* kPageOrigin = "https://kovrix.localhost";

struct PageResponse {
  int status = 200;
  const char* reason = "OK";
  const unsigned char* body = nullptr;
  size_t size = 0;
  std::string headers;  // "Name: value" lines joined by CR LF, as WebView2 takes them
};

// The answer for an address under kPageOrigin (query and fragment ignored; "/" is index.html), or
// nothing for an address outside it.
std::optional<PageResponse> page_response(std::string_view url);

}  // namespace kovrix::shell
