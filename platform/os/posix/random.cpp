#include "platform/os/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/os/result.hpp"

namespace os {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("the system's random source failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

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
