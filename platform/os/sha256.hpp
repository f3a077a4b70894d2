// SHA-256 of a byte string, as 64 lower-case hexadecimal characters.
#pragma once

#include <string>
#include <string_view>

namespace os {

std::string sha256_hex(std::string_view data);

}  // namespace os
