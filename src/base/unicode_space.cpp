#include "base/unicode_space.h"

namespace kovrix {
namespace {

// Decodes the character at text[i]. Returns its length in bytes (at least 1); an invalid sequence
// yields the replacement value U+FFFD with length 1, which is not white space.
size_t decode_at(std::string_view text, size_t i, char32_t& out) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  out = 0xFFFD;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 1;
  }
  if (i + len > text.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
  out = cp;
  return len;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;  // one past the last character that is not white space
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t n = decode_at(text, i, c);
    if (!is_unicode_space(c)) {
      if (!seen) begin = i, seen = true;
      end = i + n;
    }
    i += n;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

std::string collapse_unicode_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t n = decode_at(text, i, c);
    if (is_unicode_space(c)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Marks, embeddings, overrides and isolates of the bidirectional algorithm: invisible, yet one of
// them turns the rest of a line around, so a title could show text other than what it says.
bool is_bidi_control(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string display_text(std::string_view text, size_t max_chars) {
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < text.size() && count < max_chars;) {
    char32_t c;
    size_t n = decode_at(text, i, c);
    bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_bidi_control(c);
    if (!control) {
      out.append(text.substr(i, n));
      ++count;
    } else if (is_unicode_space(c)) {
      out.push_back(' ');
      ++count;
    }
    i += n;
  }
  return out;
}

}  // namespace kovrix
