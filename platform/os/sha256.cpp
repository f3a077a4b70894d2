/*
 * Gives SHA-256 digests as hex text, for whole input or for pieces fed to a Sha256 object, whose
 * hash sits in a State defined only here.
 */
#include "platform/os/sha256.hpp"

#include "platform/os/detail/sha256.hpp"

namespace os {

namespace {

std::string to_hex(const std::array<unsigned char, 32>& digest) {
  static const char* HEX = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  // Each byte gives two characters, high half first, so 0x0F becomes "0f".
  for (unsigned char b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view data) { return to_hex(detail::sha256_digest(data)); }

struct Sha256::State {
  std::unique_ptr<detail::Sha256Hash> hash = detail::new_sha256_hash();
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
void Sha256::update(std::string_view data) { state_->hash->update(data); }
std::string Sha256::hex() { return to_hex(state_->hash->finish()); }

}  // namespace os
