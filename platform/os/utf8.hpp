// UTF-8 helpers shared by the layers above.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace os {

// Replaces every invalid sequence by U+FFFD (the WHATWG "UTF-8 decode"
// replacement rule: one U+FFFD per maximal invalid subpart).
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The same rule, to code points.
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);

// Paths to and from UTF-8 text. std::filesystem::path's own std::string
// conversions use the ANSI code page on Windows, which loses characters.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The output of a console program that wrote to a pipe: Windows programs
// write the console's OEM code page there (reg prints "C:\\Users\\Bär" so),
// other systems UTF-8. Invalid sequences become U+FFFD.
std::string console_output_to_utf8(std::string_view bytes);

}  // namespace os
