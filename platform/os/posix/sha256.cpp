#include "platform/os/sha256.hpp"

#include <gcrypt.h>

#include "platform/os/crypto_library.hpp"
#include "platform/os/result.hpp"

namespace os {

namespace {

std::string to_hex(const unsigned char* digest) {
  static const char* HEX = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (int i = 0; i < 32; ++i) {
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 15]);
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  ensure_crypto_library();
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data.data(), data.size());
  return to_hex(digest);
}

struct Sha256::State {
  gcry_md_hd_t md = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  ensure_crypto_library();
  if (gcry_md_open(&state_->md, GCRY_MD_SHA256, 0) != 0) die("cannot start a SHA-256 hash");
}

Sha256::~Sha256() {
  if (state_->md) gcry_md_close(state_->md);
}

void Sha256::update(std::string_view data) { gcry_md_write(state_->md, data.data(), data.size()); }

std::string Sha256::hex() { return to_hex(gcry_md_read(state_->md, GCRY_MD_SHA256)); }

}  // namespace os
