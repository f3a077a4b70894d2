// Random bytes from the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace os {

// Fills `out`; stops the program when the OS source fails (it cannot in a
// working system, and a guessable value is worse than no value).
void random_bytes(std::span<std::uint8_t> out);

// `bytes` random bytes as 2*bytes lower-case hexadecimal characters.
std::string random_hex(std::size_t bytes);

}  // namespace os
