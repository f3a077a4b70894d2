/*
 * Turns the text forms of a key and a signature into fixed-size records and checks file contents
 * against them. The parsers read lines through split_lines and bytes through decode_base64.
 * verify_minisign then runs ed25519_verify twice with the same public key, first over the data or
 * its digest, then over the signature joined to the trusted comment. It returns that comment only
 * when both checks pass, and the returned text is what signed_version and check_signed_version
 * should be given: a comment straight from the parser is not yet authenticated.
 */
#include "platform/updater/minisign.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os/crypto_library.hpp"
#include "platform/os/display_text.hpp"
#include "platform/updater/semver.hpp"

namespace updater {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Owns one libgcrypt number. The default form makes a fresh one to receive a result; the explicit
// form takes over a handle, which must then not be released anywhere else.
struct Mpi {
  gcry_mpi_t h = nullptr;
  Mpi() : h(gcry_mpi_new(0)) {}
  explicit Mpi(gcry_mpi_t m) : h(m) {}
  ~Mpi() { gcry_mpi_release(h); }
};
struct Point {
  gcry_mpi_point_t h = nullptr;
  Point() : h(gcry_mpi_point_new(0)) {}
  explicit Point(gcry_mpi_point_t p) : h(p) {}
  ~Point() { gcry_mpi_point_release(h); }
};
// Starts empty because gcry_mpi_ec_new fills the handle in through a pointer.
struct Context {
  gcry_ctx_t h = nullptr;
  ~Context() { gcry_ctx_release(h); }
};
struct Digest {
  gcry_md_hd_t h = nullptr;
  ~Digest() { gcry_md_close(h); }
};

// Gives -1 for anything outside the alphabet. That includes '=', so padding anywhere but at the
// end makes decode_base64 fail.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The group order L of Ed25519, little-endian. A signature's S must be below
// it: S + L verifies as well, and accepting it would make signatures malleable.
constexpr std::uint8_t ED25519_ORDER[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Compares from the most significant byte, index 31, downwards; the first byte that differs
// decides. A top byte of 0x0f is below 0x10 and passes at once, 0x11 fails, and 0x10 leaves the
// decision to the lower bytes.
bool is_canonical_scalar(const std::uint8_t* s) {
  for (std::size_t i = 32; i-- > 0;) {
    if (s[i] != ED25519_ORDER[i]) return s[i] < ED25519_ORDER[i];
  }
  // All 32 bytes are equal, so S is the order itself, which is not below it.
  return false;
}

// A little-endian byte string as a number.
Mpi little_endian_number(const unsigned char* bytes, std::size_t n) {
  // GCRYMPI_FMT_USG reads the most significant byte first, so the bytes are reversed in a copy.
  std::vector<unsigned char> big(bytes, bytes + n);
  std::reverse(big.begin(), big.end());
  gcry_mpi_t out = nullptr;
  if (gcry_mpi_scan(&out, GCRYMPI_FMT_USG, big.data(), big.size(), nullptr)) os::die("libgcrypt could not read a number");
  return Mpi(out);
}

// The 256 counts bits, that is the 32 bytes of an encoded point. False means that the bytes do not
// decode to a point on the curve.
bool decode_point(Point& out, const std::uint8_t* encoded, gcry_ctx_t curve) {
  Mpi value(gcry_mpi_set_opaque_copy(nullptr, encoded, 256));
  return gcry_mpi_ec_decode_point(out.h, value.h, curve) == 0;
}

// Pure Ed25519 over `message`: [S]B = R + [SHA-512(R || A || message)]A. Done
// with the library's curve arithmetic, since its signature interface cannot
// take a message of more than 64 KiB, and the original minisign form signs
// the whole file.
bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, const std::array<std::uint8_t, 64>& signature,
                    std::string_view message) {
  os::ensure_crypto_library();
  // The 64 bytes are R, an encoded point, followed by S, a little-endian number.
  const std::uint8_t* r_bytes = signature.data();
  const std::uint8_t* s_bytes = signature.data() + 32;
  if (!is_canonical_scalar(s_bytes)) return false;
  Context curve;
  if (gcry_mpi_ec_new(&curve.h, nullptr, "Ed25519")) os::die("libgcrypt has no Ed25519 curve");
  Point a, r;
  if (!decode_point(a, public_key.data(), curve.h) || !decode_point(r, r_bytes, curve.h)) return false;

  Digest sha;
  if (gcry_md_open(&sha.h, GCRY_MD_SHA512, 0)) os::die("libgcrypt has no SHA-512");
  // The order R, A, message is part of the scheme. R and A go in as the bytes received, not as
  // re-encoded points.
  gcry_md_write(sha.h, r_bytes, 32);
  gcry_md_write(sha.h, public_key.data(), public_key.size());
  gcry_md_write(sha.h, message.data(), message.size());
  // The 64-byte hash counts as one little-endian number of up to 512 bits and is then reduced
  // modulo the group order.
  Mpi k = little_endian_number(gcry_md_read(sha.h, GCRY_MD_SHA512), 64);
  // The last argument asks for a copy, so the owner releases its own number and not the one inside
  // the curve context. The base point below is fetched the same way.
  Mpi order(gcry_mpi_ec_get_mpi("n", curve.h, 1));
  gcry_mpi_mod(k.h, k.h, order.h);
  Mpi s = little_endian_number(s_bytes, 32);

  Point base(gcry_mpi_ec_get_point("g", curve.h, 1));
  Point left, ka, right;
  gcry_mpi_ec_mul(left.h, s.h, base.h, curve.h);
  gcry_mpi_ec_mul(ka.h, k.h, a.h, curve.h);
  gcry_mpi_ec_add(right.h, r.h, ka.h, curve.h);
  // The library keeps points in projective form, where one point has many coordinate triples. Both
  // sides are therefore brought to affine x and y before they are compared.
  Mpi lx, ly, rx, ry;
  if (gcry_mpi_ec_get_affine(lx.h, ly.h, left.h, curve.h) || gcry_mpi_ec_get_affine(rx.h, ry.h, right.h, curve.h))
    return false;
  return gcry_mpi_cmp(lx.h, rx.h) == 0 && gcry_mpi_cmp(ly.h, ry.h) == 0;
}

// Splits into lines at "\n", dropping a "\r" before it; a final line without
// "\n" counts, an empty tail after the last "\n" does not.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Without a "\n" the search gives npos, substr then takes the whole rest, and the loop ends
    // after that line.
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
  // Unpadded text is refused here unless its length happens to be a multiple of four. Empty text
  // passes and gives an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text.substr(0, text.size() - padding)) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // Digits already written out stay in the upper bits and drop off the top of the unsigned
    // value. Only the lowest `bits` bits are still pending, and at most 6 of them remain after
    // each digit.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Bits left over must be zero: one text per byte string.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first, so an id stored as 01 02 .. 08 prints as
  // 0807060504030201.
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
  // 42 bytes are the bare key line: 2 for the algorithm, 8 for the key id, 32 for the key. The
  // file form cannot be mistaken for it, as its comment prefix (19 characters) and its base64 key
  // line (56) are longer together.
  if (decoded->size() == 42) {
    key_bytes = *decoded;
  } else {
    auto lines = split_lines(*decoded);
    if (lines.size() != 2 || lines[0].substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX) return bad();
    auto key_line = decode_base64(lines[1]);
    if (!key_line) return bad();
    key_bytes = *key_line;
  }
  // The file form reaches this point with its size unchecked, so the copies below depend on this
  // test.
  if (key_bytes.size() != 42 || key_bytes.compare(0, 2, "Ed") != 0) return bad();
  MinisignKey key;
  std::memcpy(key.key_id.data(), key_bytes.data() + 2, 8);
  std::memcpy(key.public_key.data(), key_bytes.data() + 10, 32);
  return key;
}

// Only the form is checked here. Nothing in the result, the trusted comment included, may be
// relied on before verify_minisign accepts it.
os::Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto bad = [](const char* what) { return os::fail(std::string("the update signature is malformed: ") + what); };
  auto lines = split_lines(text);
  if (lines.size() != 4) return bad("it must have four lines");
  if (lines[0].substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX) return bad("no untrusted comment line");
  auto sig_bytes = decode_base64(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the fixed offsets
  // below rely on that size.
  if (!sig_bytes || sig_bytes->size() != 74) return bad("the signature line is not valid");
  MinisignSignature sig;
  std::string_view alg(sig_bytes->data(), 2);
  // The case of the second letter chooses what was signed: "ED" the digest of the data, "Ed" the
  // data itself.
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    return bad("unknown signature algorithm");
  }
  std::memcpy(sig.key_id.data(), sig_bytes->data() + 2, 8);
  std::memcpy(sig.signature.data(), sig_bytes->data() + 10, 64);
  if (lines[2].substr(0, TRUSTED_PREFIX.size()) != TRUSTED_PREFIX) return bad("no trusted comment line");
  // The prefix is cut off because the global signature covers the comment without it.
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return bad("the trusted comment signature is not valid");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

os::Result<std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                        std::string_view data) {
  // Refused before any curve work, so that a signature from another key is reported as such and
  // not as damaged contents.
  if (sig.key_id != key.key_id)
    return os::fail("the update is signed with key " + key_id_hex(sig.key_id) + ", not with the configured key " +
                    key_id_hex(key.key_id));
  bool good;
  if (sig.prehashed) {
    os::ensure_crypto_library();
    char digest[64];
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest, data.data(), data.size());
    // The 64 raw digest bytes become the message; ed25519_verify still applies its own SHA-512 to
    // them.
    good = ed25519_verify(key.public_key, sig.signature, std::string_view(digest, sizeof digest));
  } else {
    good = ed25519_verify(key.public_key, sig.signature, data);
  }
  if (!good) return os::fail("the update's signature does not match its contents");
  // The message is the 64 signature bytes followed directly by the comment, which ties the comment
  // to this one signature. With "version:1.2.0" it is 77 bytes long. It is not prehashed, even
  // when the data was.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (!ed25519_verify(key.public_key, sig.global_signature, global_message))
    return os::fail("the update signature's trusted comment does not match its signature");
  return sig.trusted_comment;
}

// From "timestamp:1", a tab and "version:1.2.0" the second field gives "1.2.0". A bare "version:"
// gives an empty string, which counts as present and not as missing.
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
  // "v1.2.0" and "1.2.0" match here. "v1.2" and "1.2" do not: neither parses, so the bytes decide.
  if (a && b) return *a == *b;
  return signed_text == announced;
}

os::Status check_signed_version(std::string_view trusted_comment, std::string_view announced,
                                bool require_version) {
  // Expects the comment that verify_minisign returned, since the comparison proves nothing about
  // unauthenticated text.
  auto version = signed_version(trusted_comment);
  if (!version) {
    if (!require_version) return {};
    return os::fail(
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
        "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
  }
  if (!versions_match(*version, announced))
    return os::fail("The update was signed for version " + os::display_text(*version) +
                    " but the update endpoint announced version " + os::display_text(announced) +
                    ". The endpoint response may have been tampered with to force installing a different release.");
  return {};
}

}  // namespace updater
