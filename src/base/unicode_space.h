// White space in the Unicode sense (the White_Space property), for texts that come from the page
// or the network: a no-break space or an ideographic space separates words like a blank does.
#pragma once

#include <string>
#include <string_view>

namespace kovrix {

bool is_unicode_space(char32_t c);

// Both ends without white space. Bytes that are not valid UTF-8 count as ordinary characters.
std::string_view trim_unicode_space(std::string_view text);

// Splits at runs of white space, drops empty parts and joins them with one blank.
std::string collapse_unicode_space(std::string_view text);

// A title or name of a sane size for a display: control characters (C0, DEL, C1) that are white
// space become a blank, the others and the bidirectional controls (U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) are dropped, and the text is cut after max_chars characters.
// Bytes that are not valid UTF-8 are kept as they are (each counts as one character).
std::string display_text(std::string_view text, size_t max_chars);

// The most characters of a track title, artist or album line the host passes on.
inline constexpr size_t kMaxDisplayChars = 300;

}  // namespace kovrix
