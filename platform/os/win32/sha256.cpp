#include "platform/os/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/os/file_io.hpp"
#include "platform/os/result.hpp"
#include "platform/os/win32/win.hpp"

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

Result<std::string, OsError> sha256_of_file(const std::filesystem::path& path) {
  win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                         nullptr));
  if (!file.valid()) return os_error(static_cast<int>(::GetLastError()));
  const HashHandle hash = new_hash();
  // Small enough to stay in the cache between the read and the hash.
  constexpr DWORD PIECE = 256 * 1024;
  auto buffer = std::make_unique<unsigned char[]>(PIECE);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer.get(), PIECE, &n, nullptr)) return os_error(static_cast<int>(::GetLastError()));
    if (n == 0) break;
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.h, buffer.get(), n, 0))) die("SHA-256 hashing failed");
  }
  return finish_hex(hash);
}

}  // namespace os
