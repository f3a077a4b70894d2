// UTF-8 decoding and percent-encoding shared by the URL and form parsers.
// Internal to platform/url.
#pragma once

#include <string>
#include <string_view>

namespace url::detail {

// Decodes bytes to code points; every maximal invalid subpart becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
std::string sanitize_utf8(std::string_view bytes);

void append_percent_byte(std::string& out, unsigned char b);
std::string percent_decode(std::string_view bytes);

}  // namespace url::detail
