/*
 * Computes SHA-256 with libgcrypt, in one call for whole data or through a hash object fed in
 * pieces. Both ways call ensure_crypto_library() before they use libgcrypt, and both give 32 raw
 * bytes.
 */
#include "platform/os/detail/sha256.hpp"

#include <gcrypt.h>

#include <algorithm>

#include "platform/os/crypto_library.hpp"
#include "platform/os/result.hpp"

namespace os::detail {

std::array<unsigned char, 32> sha256_digest(std::string_view data) {
  ensure_crypto_library();
  std::array<unsigned char, 32> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data.data(), data.size());
  return digest;
}

}  // namespace os::detail

namespace os::detail {

namespace {

class GcryptSha256 final : public Sha256Hash {
 public:
  GcryptSha256() {
    ensure_crypto_library();
    if (gcry_md_open(&md_, GCRY_MD_SHA256, 0) != 0) die("cannot start a SHA-256 hash");
  }
  ~GcryptSha256() override { gcry_md_close(md_); }
  void update(std::string_view data) override { gcry_md_write(md_, data.data(), data.size()); }
  std::array<unsigned char, 32> finish() override {
    std::array<unsigned char, 32> digest{};
    // gcry_md_read finalises the hash and returns a pointer into memory owned by md_, so the bytes
    // are copied out before the handle is closed.
    const unsigned char* out = gcry_md_read(md_, GCRY_MD_SHA256);
    std::copy(out, out + digest.size(), digest.begin());
    return digest;
  }

 private:
  gcry_md_hd_t md_ = nullptr;
};

}  // namespace

std::unique_ptr<Sha256Hash> new_sha256_hash() { return std::make_unique<GcryptSha256>(); }

}  // namespace os::detail
