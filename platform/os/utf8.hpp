// UTF-8 helpers shared by the layers above.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// Replaces every invalid sequence by U+FFFD (the WHATWG "UTF-8 decode"
// replacement rule: one U+FFFD per maximal invalid subpart).
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace os
