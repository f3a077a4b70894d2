// Minisign public keys and signatures: parsing of their text forms and
// verification of a file's bytes (Ed25519, or Ed25519 over a BLAKE2b-512
// prehash), including the signed trusted comment and the version it names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/result.hpp"

namespace updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // algorithm "ED": the signature covers BLAKE2b-512(data)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as configured: base64 of the whole public-key file (comment line and
// key line), or the bare base64 key line itself.
os::Result<MinisignKey> parse_minisign_public_key(std::string_view text);

// The four lines of a .minisig file.
os::Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Key id as minisign prints it: 16 upper-case hexadecimal digits, most
// significant byte first (the id is stored little-endian).
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

// Checks key id, the signature over `data` and the global signature over the
// trusted comment. On success returns the (now authenticated) trusted comment.
os::Result<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                        std::string_view data);

// The first tab-separated field of the trusted comment that begins with
// "version:", without that prefix; nothing when there is none.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Whether the signed version names the announced one: leading 'v's dropped,
// equal as semantic versions; byte for byte when either does not parse.
bool versions_match(std::string_view signed_text, std::string_view announced);

// The version binding of an authenticated trusted comment. A version that
// differs is always refused; a missing one only when `require_version`.
os::Status check_signed_version(std::string_view trusted_comment, std::string_view announced,
                                bool require_version);

// Standard base64 without line breaks; nothing when the text is not that.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace updater
