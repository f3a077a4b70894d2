#include "platform/os/detail/sha256.hpp"

#include <gcrypt.h>

#include "platform/os/crypto_library.hpp"

namespace os::detail {

std::array<unsigned char, 32> sha256_digest(std::string_view data) {
  ensure_crypto_library();
  std::array<unsigned char, 32> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data.data(), data.size());
  return digest;
}

}  // namespace os::detail
