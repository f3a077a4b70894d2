#include "platform/os/sha256.hpp"

#include "platform/os/detail/sha256.hpp"

namespace os {

std::string sha256_hex(std::string_view data) {
  const auto digest = detail::sha256_digest(data);
  static const char* HEX = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

}  // namespace os
