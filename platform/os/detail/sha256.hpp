// The SHA-256 digest each system's half of the OS layer computes (not part
// of the interface); os::sha256_hex and os::Sha256 write it as text.
#pragma once

#include <array>
#include <memory>
#include <string_view>

namespace os::detail {

std::array<unsigned char, 32> sha256_digest(std::string_view data);

// A hash over input given in pieces.
class Sha256Hash {
 public:
  virtual ~Sha256Hash() = default;
  virtual void update(std::string_view data) = 0;
  virtual std::array<unsigned char, 32> finish() = 0;
};
std::unique_ptr<Sha256Hash> new_sha256_hash();

}  // namespace os::detail
