#include "shell/windows/page_response.h"

#include "shell/page_assets.h"

namespace kovrix::page {

const Asset* find_asset(const std::string& path) {
  for (const Asset* a = kAssets; a->path; ++a)
    if (path == a->path) return a;
  return nullptr;
}

// The program carries no brotli decoder on Windows: the web view decodes the page's files itself,
// and the tray's picture is the PNG (the system has no SVG reader for it either).
std::optional<std::string> decompress(const Asset&) { return std::nullopt; }

}  // namespace kovrix::page

namespace kovrix::shell {

std::optional<PageResponse> page_response(std::string_view url) {
  std::string_view origin = kPageOrigin;
  if (url.substr(0, origin.size()) != origin) return std::nullopt;
  std::string_view rest = url.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  size_t end = rest.find_first_of("?#");
  std::string path(rest.substr(0, end));
  if (path.empty() || path == "/") path = "/index.html";

  PageResponse r;
  r.headers = "Cache-Control: no-store";
  const page::Asset* asset = page::find_asset(path);
  if (!asset) {
    r.status = 404;
    r.reason = "Not Found";
    r.headers += "\r\nContent-Type: text/plain; charset=utf-8";
    return r;
  }
  r.body = asset->data;
  r.size = asset->size;
  r.headers += std::string("\r\nContent-Type: ") + asset->mime;
  r.headers += "\r\nContent-Encoding: br";
  r.headers += std::string("\r\nContent-Security-Policy: ") + page::kContentSecurityPolicy;
  return r;
}

}  // namespace kovrix::shell
