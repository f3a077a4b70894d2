/*
 * Computes SHA-256 through BCrypt, either in one call with sha256_digest or piece by piece through
 * the object from new_sha256_hash. Both draw on one provider, opened at first use and kept open. A
 * BCrypt failure goes to die() instead of being returned, so callers get a digest without an error
 * to check.
 */
#include "platform/os/detail/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <memory>

#include "platform/os/result.hpp"

namespace os::detail {

namespace {

// One provider for the process; BCrypt providers may be shared by threads.
BCRYPT_ALG_HANDLE sha256_provider() {
  // Initialising a function-local static is thread-safe, so threads that arrive together still
  // open the provider once.
  static const BCRYPT_ALG_HANDLE PROVIDER = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      die("the system has no SHA-256 provider");
    }
    return h;
  }();
  return PROVIDER;
}

}  // namespace

std::array<unsigned char, 32> sha256_digest(std::string_view data) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
    die("cannot start a SHA-256 hash");
  }
  while (!data.empty()) {
    // BCryptHashData takes a 32-bit length, so longer input goes in pieces of at most 1 GiB. The
    // digest does not depend on where the input is split.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    // The parameter is not const, but BCrypt only reads the input.
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash, bytes, chunk, 0))) die("SHA-256 hashing failed");
    data.remove_prefix(chunk);
  }
  std::array<unsigned char, 32> digest{};
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    die("SHA-256 hashing failed");
  }
  ::BCryptDestroyHash(hash);
  return digest;
}

namespace {

class BcryptSha256 final : public Sha256Hash {
 public:
  BcryptSha256() {
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(sha256_provider(), &hash_, nullptr, 0, nullptr, 0, 0))) {
      die("cannot start a SHA-256 hash");
    }
  }
  // Frees the hash whether or not finish() was called.
  ~BcryptSha256() override { ::BCryptDestroyHash(hash_); }
  void update(std::string_view data) override {
    while (!data.empty()) {
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
      auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
      if (!BCRYPT_SUCCESS(::BCryptHashData(hash_, bytes, chunk, 0))) die("SHA-256 hashing failed");
      data.remove_prefix(chunk);
    }
  }
  // Call this once and last: the hash was not created as reusable, so a later update() or finish()
  // fails in BCrypt and ends in die().
  std::array<unsigned char, 32> finish() override {
    std::array<unsigned char, 32> digest{};
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
      die("SHA-256 hashing failed");
    }
    return digest;
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<Sha256Hash> new_sha256_hash() { return std::make_unique<BcryptSha256>(); }

}  // namespace os::detail
