// CSS colours as the page sends them for the window's fill: "#rgb", "#rgba", "#rrggbb",
// "#rrggbbaa", "rgb(r, g, b)", "rgba(r, g, b, a)" and "transparent".
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shell/window.h"

namespace kovrix::shell {
namespace {

// Gives 0 to 15, letters in either case, and -1 for anything else; parse_hex refuses the colour on
// -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes the digits without the '#'. Lengths 3 and 4 are the short form, so h[i + 1] is read just
// for lengths 6 and 8, where it exists.
std::optional<Rgba> parse_hex(std::string_view h) {
  if (h.size() != 3 && h.size() != 4 && h.size() != 6 && h.size() != 8) return std::nullopt;
  const bool shortform = h.size() <= 4;
  std::vector<double> channels;
  for (size_t i = 0; i < h.size(); i += shortform ? 1 : 2) {
    int hi = hex_digit(h[i]);
    // A short digit counts as itself doubled: "f80" reads as ff, 88, 00, which gives 255, 136 and
    // 0 over 255.
    int lo = shortform ? hi : hex_digit(h[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channels.push_back((hi * 16 + lo) / 255.0);
  }
  return Rgba{channels[0], channels[1], channels[2], channels.size() == 4 ? channels[3] : 1.0};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The numbers of "rgb(...)" / "rgba(...)": 0..255 (or a percentage) for colours, 0..1 for alpha.
std::optional<Rgba> parse_function(std::string_view inner, size_t wanted) {
  std::vector<double> values;
  while (!inner.empty()) {
    size_t comma = inner.find(',');
    std::string part(trim(inner.substr(0, comma)));
    inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
    if (part.empty()) return std::nullopt;
    bool percent = part.back() == '%';
    if (percent) part.pop_back();
    char* end = nullptr;
    double v = std::strtod(part.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12px" ends early and the whole colour
    // is refused.
    if (end != part.c_str() + part.size()) return std::nullopt;
    // The fourth value is alpha and already a fraction: "0.5" stays 0.5, while a colour of 51
    // becomes 51 / 255 = 0.2.
    bool alpha = values.size() == 3;
    v = percent ? v / 100 : (alpha ? v : v / 255);
    // Written as a negation so that NaN, which strtod reads from "nan", is refused as well.
    if (!(v >= 0 && v <= 1)) return std::nullopt;
    values.push_back(v);
  }
  if (values.size() != wanted) return std::nullopt;
  return Rgba{values[0], values[1], values[2], wanted == 4 ? values[3] : 1.0};
}

}  // namespace

std::optional<Rgba> parse_css_colour(const std::string& text) {
  std::string_view t = trim(text);
  if (t == "transparent") return Rgba{0, 0, 0, 0};
  if (!t.empty() && t.front() == '#') return parse_hex(t.substr(1));
  for (auto [prefix, wanted] : {std::pair<std::string_view, size_t>{"rgba(", 4}, {"rgb(", 3}}) {
    // The prefix ends in '(', so a closing ')' must be a further character and the length below
    // cannot wrap; "rgb()" leaves nothing inside and fails on the count.
    if (t.substr(0, prefix.size()) == prefix && t.back() == ')')
      return parse_function(t.substr(prefix.size(), t.size() - prefix.size() - 1), wanted);
  }
  return std::nullopt;
}

}  // namespace kovrix::shell
