/*
 * Hashes a file's contents with libsodium through one fixed buffer, so memory use does not grow
 * with the file, and returns 64 lower-case hex characters. Open and read errors come back as
 * OsError, while a failed libsodium start stops the program.
 */
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/os/file_io.hpp"
#include "platform/os/posix/fd.hpp"
#include "platform/os/result.hpp"

namespace os {

Result<std::string, OsError> sha256_of_file(const std::filesystem::path& path) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) die("libsodium could not be initialised");
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Small enough to stay in the cache between the read and the hash.
  constexpr std::size_t PIECE = 256 * 1024;
  auto buffer = std::make_unique<unsigned char[]>(PIECE);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.get(), PIECE);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.get(), static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string out(sizeof digest * 2, '\0');
  // bin2hex also writes a terminating zero, hence the + 1; it lands on the string's own
  // terminator.
  sodium_bin2hex(out.data(), out.size() + 1, digest, sizeof digest);
  return out;
}

}  // namespace os
