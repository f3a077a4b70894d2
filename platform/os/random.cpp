/*
 * Turns a failure of try_random_bytes() into a stop of the program, and writes random bytes as hex
 * text.
 */
#include "platform/os/random.hpp"

#include "platform/os/result.hpp"

namespace os {

void random_bytes(std::span<std::uint8_t> out) {
  if (!try_random_bytes(out)) die("the system's random source failed");
}

std::string random_hex(std::size_t bytes, const char* failure) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  if (!try_random_bytes(std::span(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()))) die(failure);
  std::string out;
  out.reserve(bytes * 2);
  for (const char c : raw) {
    // A negative char would give a negative index. As unsigned, 0xAF gives 10 and 15, so "af".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
  return out;
}

}  // namespace os
