// Text helpers for what reaches Tavo from outside (links, URLs): Unicode
// White_Space trimming, ASCII-only case folding and character classes. How
// such text is shown is platform/os/display_text.hpp's.
#pragma once

#include <string>
#include <string_view>

namespace tavo::text {

// Drops Unicode White_Space characters from both ends; bytes that are not valid UTF-8
// are never white space.
std::string_view trim_white_space(std::string_view utf8);

// A to Z become a to z; every other byte stays.
std::string ascii_lower(std::string_view text);

bool is_ascii_alnum(char c);

}  // namespace tavo::text
