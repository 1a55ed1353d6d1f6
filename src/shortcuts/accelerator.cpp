/*
 * Turns accelerator text into a modifier mask and a key. The text is cut at each plus sign, and
 * the pieces are trimmed and put in upper case, so the lookups compare against upper-case names
 * only. Every piece but the last must be a modifier and the last must be a key; the first piece
 * that doesn't fit ends the parse with an error naming the problem.
 */
#include "shortcuts/accelerator.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace kovrix {
namespace {

using platform::Key;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Expects upper case. Returns 0 for an unknown name, which parse_accelerator treats as an error,
// so no table entry may carry a zero bit.
unsigned modifier_of(const std::string& tok) {
  static const std::array<std::pair<std::string_view, unsigned>, 12> kMods = {{
      {"CTRL", platform::kModCtrl},
      {"CONTROL", platform::kModCtrl},
      {"SHIFT", platform::kModShift},
      {"ALT", platform::kModAlt},
      {"OPTION", platform::kModAlt},
      {"SUPER", platform::kModSuper},
      {"CMD", platform::kModSuper},
      {"COMMAND", platform::kModSuper},
      // Control here; the Command key on systems that have one.
      {"CMDORCTRL", platform::kModCtrl},
      {"CMDORCONTROL", platform::kModCtrl},
      {"COMMANDORCTRL", platform::kModCtrl},
      {"COMMANDORCONTROL", platform::kModCtrl},
  }};
  for (const auto& [name, bit] : kMods)
    if (tok == name) return bit;
  return 0;
}

bool key_of(const std::string& tok, Key& out) {
  for (size_t i = 0; i < std::size(platform::kKeyNames); ++i) {
    // The position in kKeyNames is cast to the Key value, so the table must keep the order of the
    // enum.
    if (upper(platform::kKeyNames[i]) == tok) {
      out = static_cast<Key>(i);
      return true;
    }
  }
  // A few short names people type by hand.
  if (tok.size() == 1 && tok[0] >= 'A' && tok[0] <= 'Z') {
    // Relies on the letter keys being consecutive in the enum: "C" is KeyA + 2. The digits below
    // need the same.
    out = static_cast<Key>(static_cast<int>(Key::KeyA) + (tok[0] - 'A'));
    return true;
  }
  if (tok.size() == 1 && tok[0] >= '0' && tok[0] <= '9') {
    out = static_cast<Key>(static_cast<int>(Key::Digit0) + (tok[0] - '0'));
    return true;
  }
  static const std::array<std::pair<std::string_view, Key>, 7> kAliases = {{
      {"UP", Key::ArrowUp},
      {"DOWN", Key::ArrowDown},
      {"LEFT", Key::ArrowLeft},
      {"RIGHT", Key::ArrowRight},
      {"ESC", Key::Escape},
      {"RETURN", Key::Enter},
      {"DEL", Key::Delete},
  }};
  for (const auto& [name, key] : kAliases) {
    if (tok == name) {
      out = key;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string trim_text(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

Result<platform::Hotkey> parse_accelerator(std::string_view text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    // Without a further plus the count is npos, which takes the rest of the text. "Ctrl + a" gives
    // "CTRL" and "A"; "Ctrl+" gives "CTRL" and an empty token, refused below.
    tokens.push_back(
        upper(trim_text(text.substr(start, plus == std::string_view::npos ? plus : plus - start))));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  platform::Hotkey hk;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].empty()) return fail("empty token in accelerator");
    unsigned bit = modifier_of(tokens[i]);
    if (!bit) return fail("unknown modifier " + tokens[i]);
    // Naming a modifier twice, as in "Ctrl+Control+A", changes nothing.
    hk.modifiers |= bit;
  }
  // There is always a last token, since the loop pushes one even for empty text.
  const std::string& last = tokens.back();
  if (last.empty()) return fail("empty token in accelerator");
  if (!key_of(last, hk.key)) return fail("unknown key " + last);
  return hk;
}

}  // namespace kovrix
