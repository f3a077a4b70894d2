// UTF-8 decoding and percent-encoding shared by the URL and form parsers.
// Internal to platform/url.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/utf8.hpp"

namespace url::detail {

// Every maximal invalid subpart becomes U+FFFD.
using os::append_utf8;
using os::decode_utf8;
using os::sanitize_utf8;

void append_percent_byte(std::string& out, unsigned char b);
std::string percent_decode(std::string_view bytes);

}  // namespace url::detail
