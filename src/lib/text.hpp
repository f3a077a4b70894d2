// Text helpers for what reaches Tavo from outside (links, URLs): Unicode
// White_Space trimming, ASCII-only case folding and character classes.
#pragma once

#include <string>
#include <string_view>

namespace tavo::text {

// Drops Unicode White_Space characters from both ends; bytes that are not valid UTF-8
// are never white space.
std::string_view trim_white_space(std::string_view utf8);

// A to Z become a to z; every other byte stays.
std::string ascii_lower(std::string_view text);

// Characters that cut, break or reorder a line of text shown to the user:
// C0 and C1 controls, DEL, the line and paragraph separators and the
// bidirectional controls.
bool is_display_control(char32_t c);
bool has_display_control(std::string_view utf8);
// Each such character written as "\uXXXX", the rest unchanged; invalid
// UTF-8 becomes U+FFFD.
std::string escape_display_controls(std::string_view utf8);

bool is_ascii_alnum(char c);

}  // namespace tavo::text
