// The minisign public-key and signature readers, and what the updater does
// with a signature that parses.
#include <cstdint>
#include <string_view>

#include "platform/updater/minisign.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto key = updater::parse_minisign_public_key(input)) {
    FUZZ_CHECK(updater::key_id_hex(key->key_id).size() == 16);
  }
  (void)updater::decode_base64(input);
  auto sig = updater::parse_minisign_signature(input);
  if (!sig) return 0;
  // A key with the signature's id, so verification gets past the id check.
  updater::MinisignKey key;
  key.key_id = sig->key_id;
  key.public_key[0] = 1;
  (void)updater::verify_minisign(key, *sig, input);
  (void)updater::signed_version(sig->trusted_comment);
  (void)updater::check_signed_version(sig->trusted_comment, "1.2.3", true);
  return 0;
}
