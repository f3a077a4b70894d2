// SHA-256 of a byte string, as 64 lower-case hexadecimal characters, whole
// or over pieces.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace os {

std::string sha256_hex(std::string_view data);

// The same over input that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The fingerprint of everything given so far; the hash ends with it.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace os
