/*
 * Fills a byte span from getrandom, going on after short reads and interruptions; on false the
 * span may be partly filled.
 */
#include "platform/os/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/os/result.hpp"

namespace os {

bool try_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace os
