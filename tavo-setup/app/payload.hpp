// The packaged installer that TavoSetup carries, its version and the
// fingerprint the build computed from the same file.
#pragma once

#include <string_view>

namespace tavo_setup {

inline constexpr std::string_view PAYLOAD_VERSION = "18.0.0";
// Defined in the generated source of this build.
extern const std::string_view PAYLOAD;
extern const std::string_view PAYLOAD_SHA256;

// What the commands work with: the carried installer, or another one that
// a test hands in.
struct Payload {
  std::string_view bytes;
  std::string_view sha256;  // 64 lower-case hexadecimal characters
};

inline Payload built_in_payload() { return Payload{PAYLOAD, PAYLOAD_SHA256}; }

}  // namespace tavo_setup
