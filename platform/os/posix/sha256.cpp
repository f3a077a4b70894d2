#include "platform/os/sha256.hpp"

#include <sodium.h>

#include "platform/os/result.hpp"

namespace os {

std::string sha256_hex(std::string_view data) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) die("libsodium could not be initialised");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* HEX = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof digest * 2);
  for (unsigned char b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

}  // namespace os
