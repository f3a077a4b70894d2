#include "platform/os/crypto_library.hpp"

#include <gcrypt.h>

#include <mutex>

#include "platform/os/result.hpp"

namespace os {

void ensure_crypto_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    if (!gcry_check_version(GCRYPT_VERSION)) die("libgcrypt is older than " GCRYPT_VERSION);
    // Only public data is handled: no locked secure memory is needed.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace os
