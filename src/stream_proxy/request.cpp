// Request-line and mount parsing: pure functions over the bytes of the one read of a request.
#include <cstdint>

#include "stream_proxy/proxy.h"

namespace kovrix::proxy {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kMaxMount = 32;

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the sequence a lead byte starts and the allowed range of its second byte
// (the later ones are always 80..BF). Zero length: the byte can never start a sequence.
struct Lead {
  size_t len;
  unsigned char lo, hi;
};

Lead lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (in(b, 0xC2, 0xDF)) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (in(b, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (in(b, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

// Decodes the code point at i of valid UTF-8 and advances i past it.
uint32_t next_code_point(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  i += len;
  return cp;
}

// The White_Space property, as the line's words are separated by any Unicode blank.
bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::vector<std::string_view> split_whitespace(std::string_view s, size_t max_words) {
  std::vector<std::string_view> words;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size() && words.size() < max_words) {
    size_t at = i;
    bool space = is_unicode_space(next_code_point(s, i));
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos && words.size() < max_words) words.push_back(s.substr(start));
  return words;
}

bool mount_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    Lead lead = lead_of(b);
    if (lead.len == 1) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (lead.len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Take the longest valid prefix; a broken sequence becomes one U+FFFD for that prefix.
    size_t k = 1;
    for (; k < lead.len && i + k < bytes.size(); ++k) {
      auto c = static_cast<unsigned char>(bytes[i + k]);
      bool ok = k == 1 ? in(c, lead.lo, lead.hi) : in(c, 0x80, 0xBF);
      if (!ok) break;
    }
    if (k == lead.len) {
      out.append(bytes.substr(i, k));
    } else {
      out.append(kReplacement);
    }
    i += k;
  }
  return out;
}

std::optional<std::string> mount_from_target(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  size_t slashes = path.find_first_not_of('/');
  path = slashes == std::string_view::npos ? std::string_view() : path.substr(slashes);
  // "/zuna" and "/live/zuna" name the same mount.
  if (path.size() >= 5 && path.substr(0, 5) == "live/") path.remove_prefix(5);
  size_t n = 0;
  while (n < path.size() && mount_char(path[n])) ++n;
  if (n == 0 || n > kMaxMount) return std::nullopt;
  std::string mount(path.substr(0, n));
  for (char& c : mount)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return mount;
}

std::optional<std::string> target_under_key(std::string_view target, std::string_view key) {
  if (key.empty() || target.size() < key.size() + 1 || target[0] != '/' || target.substr(1, key.size()) != key)
    return std::nullopt;
  std::string_view rest = target.substr(key.size() + 1);
  if (rest.empty()) return std::string("/");
  if (rest[0] != '/' && rest[0] != '?') return std::nullopt;
  return rest[0] == '/' ? std::string(rest) : "/" + std::string(rest);
}

ParsedRequest parse_request(std::string_view bytes) {
  ParsedRequest req;
  std::string text = decode_utf8_lossy(bytes);
  std::string_view line = text;
  if (size_t lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  req.line = std::string(line);
  auto words = split_whitespace(line, 2);
  req.target = words.size() >= 2 ? std::string(words[1]) : "/";
  if (line.size() >= 8 && line.substr(0, 8) == "OPTIONS ") {
    req.kind = RequestKind::Options;
  } else if (line.size() >= 5 && line.substr(0, 5) == "HEAD ") {
    req.kind = RequestKind::Head;
  } else {
    req.kind = RequestKind::Stream;
    req.mount = mount_from_target(req.target);
  }
  return req;
}

}  // namespace kovrix::proxy
