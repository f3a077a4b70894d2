// The SHA-256 digest each system's half of the OS layer computes (not part
// of the interface); os::sha256_hex writes it as text.
#pragma once

#include <array>
#include <string_view>

namespace os::detail {

std::array<unsigned char, 32> sha256_digest(std::string_view data);

}  // namespace os::detail
