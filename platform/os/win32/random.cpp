/*
 * Fills a buffer from the system's preferred random generator; an empty buffer succeeds without a
 * call.
 */
#include "platform/os/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/os/result.hpp"

namespace os {

bool try_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // BCrypt takes a 32-bit length, so 2.5 GiB goes in pieces of 1, 1 and 0.5 GiB.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    done += chunk;
  }
  return true;
}

}  // namespace os
