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
// The same, reporting a failure of the OS source instead of stopping.
bool try_random_bytes(std::span<std::uint8_t> out);

// `bytes` random bytes as 2*bytes lower-case hexadecimal characters; the
// failure message is what the program stops with when the OS source fails.
std::string random_hex(std::size_t bytes, const char* failure = "the system's random source failed");

}  // namespace os
