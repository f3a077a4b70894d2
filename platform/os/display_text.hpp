// The one rule for a value from outside (a file, a feed, another program, a
// command line) that is put into a text a person reads: nothing in it may
// break the line, start a new one or reorder the text around it, and it may
// not grow the text without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// How many characters of one value a message shows; a path may be longer.
inline constexpr std::size_t DISPLAY_LIMIT = 200;
inline constexpr std::size_t DISPLAY_PATH_LIMIT = 1024;

// Characters that cut, break or reorder a line of text shown to the user:
// C0 and C1 controls, DEL, the line and paragraph separators and the
// bidirectional controls.
bool is_display_control(char32_t c);
bool has_display_control(std::string_view utf8);

// Each such character written as "\uXXXX", the rest unchanged; invalid
// UTF-8 becomes U+FFFD.
std::string escape_display_controls(std::string_view utf8);
// The same, but line feeds stay: for a whole message whose own lines are
// meant, not for a value inside one.
std::string escape_display_controls_but_line_feeds(std::string_view utf8);

// A value as a message shows it: escaped as above and, when the escaped text
// is longer than `limit` characters, its first characters up to the limit
// followed by "…". An escape is never cut in two.
std::string display_text(std::string_view utf8, std::size_t limit = DISPLAY_LIMIT);

// The first `count` characters of valid UTF-8 text (all of it when shorter).
std::string_view first_characters(std::string_view utf8, std::size_t count);
std::size_t character_count(std::string_view utf8);

}  // namespace os
