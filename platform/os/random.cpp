#include "platform/os/random.hpp"

namespace os {

std::string random_hex(std::size_t bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  random_bytes(std::span(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()));
  std::string out;
  out.reserve(bytes * 2);
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
  return out;
}

}  // namespace os
