#include "platform/os/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/os/result.hpp"

namespace os {

namespace {

// One provider for the process; BCrypt providers may be shared by threads.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE PROVIDER = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      die("the system has no SHA-256 provider");
    }
    return h;
  }();
  return PROVIDER;
}

// Ends the hash object on every way out.
struct HashHandle {
  BCRYPT_HASH_HANDLE h = nullptr;
  HashHandle() = default;
  HashHandle(HashHandle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  HashHandle& operator=(HashHandle&&) = delete;
  ~HashHandle() {
    if (h) ::BCryptDestroyHash(h);
  }
};

HashHandle new_hash() {
  HashHandle hash;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(sha256_provider(), &hash.h, nullptr, 0, nullptr, 0, 0))) {
    die("cannot start a SHA-256 hash");
  }
  return hash;
}

std::string finish_hex(const HashHandle& hash) {
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.h, digest, sizeof digest, 0))) die("SHA-256 hashing failed");
  static const char* HEX = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof digest * 2);
  for (unsigned char b : digest) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 15]);
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  const HashHandle hash = new_hash();
  while (!data.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.h, bytes, chunk, 0))) die("SHA-256 hashing failed");
    data.remove_prefix(chunk);
  }
  return finish_hex(hash);
}

struct Sha256::State {
  HashHandle hash = new_hash();
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
  while (!data.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash.h, bytes, chunk, 0))) die("SHA-256 hashing failed");
    data.remove_prefix(chunk);
  }
}

std::string Sha256::hex() { return finish_hex(state_->hash); }

}  // namespace os
