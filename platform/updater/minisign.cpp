#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "platform/updater/semver.hpp"

namespace updater {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) os::die("libsodium could not be initialised");
}

// Splits into lines at "\n", dropping a "\r" before it; a final line without
// "\n" counts, an empty tail after the last "\n" does not.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = key_id.size(); i-- > 0;) {
    out += digits[key_id[i] >> 4];
    out += digits[key_id[i] & 0xF];
  }
  return out;
}

os::Result<MinisignKey> parse_minisign_public_key(std::string_view text) {
  auto bad = [] { return os::fail("the configured update public key is not a minisign public key"); };
  auto decoded = decode_base64(text);
  if (!decoded) return bad();
  std::string key_bytes;
  if (decoded->size() == 42) {
    key_bytes = *decoded;
  } else {
    auto lines = split_lines(*decoded);
    if (lines.size() != 2 || lines[0].substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX) return bad();
    auto key_line = decode_base64(lines[1]);
    if (!key_line) return bad();
    key_bytes = *key_line;
  }
  if (key_bytes.size() != 42 || key_bytes.compare(0, 2, "Ed") != 0) return bad();
  MinisignKey key;
  std::memcpy(key.key_id.data(), key_bytes.data() + 2, 8);
  std::memcpy(key.public_key.data(), key_bytes.data() + 10, 32);
  return key;
}

os::Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto bad = [](const char* what) { return os::fail(std::string("the update signature is malformed: ") + what); };
  auto lines = split_lines(text);
  if (lines.size() != 4) return bad("it must have four lines");
  if (lines[0].substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX) return bad("no untrusted comment line");
  auto sig_bytes = decode_base64(lines[1]);
  if (!sig_bytes || sig_bytes->size() != 74) return bad("the signature line is not valid");
  MinisignSignature sig;
  std::string_view alg(sig_bytes->data(), 2);
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    return bad("unknown signature algorithm");
  }
  std::memcpy(sig.key_id.data(), sig_bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), sig_bytes->data() + 10, 64);
  if (lines[2].substr(0, TRUSTED_PREFIX.size()) != TRUSTED_PREFIX) return bad("no trusted comment line");
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return bad("the trusted comment signature is not valid");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

os::Result<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                        std::string_view data) {
  ensure_sodium();
  if (sig.key_id != key.key_id)
    return os::fail("the update is signed with key " + key_id_hex(sig.key_id) + ", not with the configured key " +
                    key_id_hex(key.key_id));
  int rc;
  if (sig.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.public_key.data());
  }
  if (rc != 0) return os::fail("the update's signature does not match its contents");
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.public_key.data()) != 0)
    return os::fail("the update signature's trusted comment does not match its signature");
  return sig.trusted_comment;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view prefix = "version:";
  while (true) {
    std::size_t tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    if (field.substr(0, prefix.size()) == prefix) return std::string(field.substr(prefix.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

bool versions_match(std::string_view signed_text, std::string_view announced) {
  auto a = parse_version_tag(signed_text);
  auto b = parse_version_tag(announced);
  if (a && b) return *a == *b;
  return signed_text == announced;
}

os::Status check_signed_version(std::string_view trusted_comment, std::string_view announced,
                                bool require_version) {
  auto version = signed_version(trusted_comment);
  if (!version) {
    if (!require_version) return {};
    return os::fail(
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
  }
  if (!versions_match(*version, announced))
    return os::fail("The update was signed for version " + *version + " but the update endpoint announced version " +
                    std::string(announced) +
                    ". The endpoint response may have been tampered with to force installing a different release.");
  return {};
}

}  // namespace updater
