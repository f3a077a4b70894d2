#include "platform/os/sha256.hpp"

#include <gcrypt.h>

#include "platform/os/crypto_library.hpp"

namespace os {

std::string sha256_hex(std::string_view data) {
  ensure_crypto_library();
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data.data(), data.size());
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
