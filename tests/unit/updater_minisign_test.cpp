// Minisign parsing and verification against signatures made by the minisign
// program itself, with throwaway keys made for this run.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/updater/minisign.hpp"

namespace fs = std::filesystem;
using namespace updater;

namespace {

// Binary mode keeps line endings as they are on disk, which matters because the signed data must
// match byte for byte. A file that can't be opened gives an empty string, and the failure then
// shows in the caller.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An encoder separate from the decode_base64 under test, with padding and the standard alphabet.
// For the bytes FF EF, v is 0xFFEF00, whose upper three six-bit groups are 63, 62 and 60, giving
// "/+8" and one "=".
std::string base64(const std::string& bytes) {
  static const char* T = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Adding to i avoids size() - 2, which would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts a byte of 0x80 or more could be sign-extended where char is signed, and v
    // >> 18 would then index past the table.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {T[v >> 18], T[(v >> 12) & 63], T[(v >> 6) & 63], T[v & 63]};
  }
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {T[v >> 18], T[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {T[v >> 18], T[(v >> 12) & 63], T[(v >> 6) & 63], '='};
  }
  return out;
}

// Keys and signatures (tests/fixtures/minisign_cases.py), made once for the
// whole test program; under wine they are made beside it.
struct Made {
  fs::path dir;
  // Set only when made() created the directory itself, so a directory passed in through
  // MINISIGN_CASES is never deleted.
  bool owned = false;
  std::string pub_a, pub_b;  // key files
  std::string data;          // the signed file
  // Takes the case name without its extension and reads the file anew on each call.
  std::string sig(const std::string& name) const { return slurp(dir / (name + ".minisig")); }
  ~Made() {
    // The overload with an error code keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    if (owned) fs::remove_all(dir, ignored);
  }
};

// The static is filled on the first call and shared afterwards, so the key generation runs once
// however many tests need it. Problems are reported with ADD_FAILURE because the ASSERT macros
// can't be used in a function that returns a value.
const Made& made() {
  static const Made m = [] {
    Made m;
#if defined(_WIN32)
    const char* dir = std::getenv("MINISIGN_CASES");
    if (!dir) ADD_FAILURE() << "run under tests/wine/minisign_cases.sh, which makes the signatures";
    m.dir = dir ? dir : "";
#else
    // mkdtemp writes the final name over the X characters, so it needs a buffer that can be
    // changed and not a constant.
    std::string tmpl = (fs::temp_directory_path() / "minisign-test-XXXXXX").string();
    m.dir = mkdtemp(tmpl.data());
    m.owned = true;
    const std::string cmd = std::string(PYTHON3_PROGRAM) + " '" TAVO_SOURCE_DIR "/tests/fixtures/minisign_cases.py' --dir '" +
                            m.dir.string() + "' </dev/null";
    // The files are read only after the script has finished, since it is what writes them.
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
#endif
    m.pub_a = slurp(m.dir / "a.pub");
    m.pub_b = slurp(m.dir / "b.pub");
    m.data = slurp(m.dir / "data");
    return m;
  }();
  return m;
}

// The updater takes the public key as base64 of the whole key file, so the file's text is encoded
// first. If parsing fails, the test is marked as failed and an empty key is returned so that the
// caller can go on.
MinisignKey key_a() {
  auto key = parse_minisign_public_key(base64(made().pub_a));
  if (!key) ADD_FAILURE() << key.error().message;
  return key.value_or(MinisignKey{});
}

// Lines count from 0. In a signature file, 0 is the untrusted comment, 1 the file's signature, 2
// the trusted comment and 3 the signature that covers that comment. An index past the end changes
// nothing.
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::istringstream in(text);
  std::string out, l;
  for (int i = 0; std::getline(in, l); ++i) out += (i == index ? line : l) + "\n";
  return out;
}

// The same signature with L (the Ed25519 group order) added to its S half,
// which starts at `offset` in the decoded line: it still passes the curve
// equation, so only a canonical-S check refuses it.
std::string add_order_to_s(const std::string& line_b64, std::size_t offset) {
  // Least significant byte first, the order in which Ed25519 stores S, so the addition below can
  // run from index 0 upwards.
  static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  std::string bytes = decode_base64(line_b64).value();
  unsigned carry = 0;
  // Byte by byte addition with carry: 0x20 + 0xed is 0x10d, which stores 0x0d and carries 1.
  // Nothing is lost at the top, because a valid S is below L and twice L still fits in 32 bytes.
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = static_cast<unsigned char>(bytes[offset + i]) + L[i] + carry;
    bytes[offset + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  return base64(bytes);
}

// Counts lines from 0, as replace_line does, so one index can serve to read a line and to put its
// changed form back.
std::string line_of(const std::string& text, int index) {
  std::istringstream in(text);
  std::string l;
  for (int i = 0; i <= index; ++i) std::getline(in, l);
  return l;
}

}  // namespace

TEST(Base64, DecodesOnlyCanonicalText) {
  struct Case { const char* text; std::optional<std::string> bytes; };
  // The expected NUL bytes are built with a count, because a literal "\0" would become an empty
  // string.
  const Case cases[] = {
      {"", std::string()},
      {"AA==", std::string(1, '\0')},
      {"AAA=", std::string(2, '\0')},
      {"/+8=", std::string("\xff\xef")},
      {"aGVsbG8h", std::string("hello!")},
      {"AB==", std::nullopt},  // bits beyond the last byte must be zero
      {"AAB=", std::nullopt},
      {"A===", std::nullopt},
      {"AA=A", std::nullopt},
      {"AAA", std::nullopt},
      {"AA", std::nullopt},
      {"AAAA\n", std::nullopt},
      {" AAAA", std::nullopt},
      {"AA-_", std::nullopt},  // the URL-safe alphabet is another encoding
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  // Covers all byte values in a round trip. 256 bytes are 85 groups of three and one left over, so
  // the encoder's "==" branch is used as well.
  const std::string all = [] { std::string s; for (int i = 0; i < 256; ++i) s += static_cast<char>(i); return s; }();
  EXPECT_EQ(decode_base64(base64(all)), all);
}

TEST(MinisignKey, ReadsTheKeyFileAndTheBareKeyLine) {
  auto from_file = parse_minisign_public_key(base64(made().pub_a));
  ASSERT_TRUE(from_file) << from_file.error().message;
  // The comment line names the key id the way minisign prints it.
  // minisign writes the id in its comment without leading zeros.
  std::string id = key_id_hex(from_file->key_id);
  // An id of 00AB becomes AB. The min keeps one digit for an id of zeros alone, where
  // find_first_not_of returns npos and the whole text would be erased.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  // The newline in the search text makes the id match up to the end of the line, not just its
  // first digits.
  EXPECT_NE(made().pub_a.find("public key " + id + "\n"), std::string::npos);

  // Keeps what follows the comment line and drops the final newline, since the decoder refuses a
  // trailing one.
  std::string key_line = made().pub_a.substr(made().pub_a.find('\n') + 1);
  key_line.pop_back();
  auto bare = parse_minisign_public_key(key_line);
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->key_id, from_file->key_id);
  EXPECT_EQ(bare->public_key, from_file->public_key);

  // The last text decodes to 42 bytes, the full length of a minisign key, but starts with "EE" and
  // not "Ed". It shows that the algorithm is checked as well as the length.
  for (std::string bad : {std::string(), std::string("not base64!"), base64("untrusted comment: x\nAAAA\n"),
                          base64(std::string(42, 'E'))})
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
}

TEST(MinisignSignature, ReadsBothAlgorithms) {
  auto ed = parse_minisign_signature(made().sig("prehashed"));
  ASSERT_TRUE(ed) << ed.error().message;
  EXPECT_TRUE(ed->prehashed);
  // The "trusted comment: " prefix is not part of the parsed text. The fields are separated by
  // tabs, which the version lookup relies on.
  EXPECT_EQ(ed->trusted_comment, "timestamp:1\tfile:data\tversion:1.2.3");
  auto legacy = parse_minisign_signature(made().sig("legacy"));
  ASSERT_TRUE(legacy) << legacy.error().message;
  EXPECT_FALSE(legacy->prehashed);
}

TEST(MinisignSignature, RefusesMalformedFiles) {
  const std::string good = made().sig("prehashed");
  std::string sig_line;
  {
    // The second getline overwrites the first, which leaves the line with the file's signature.
    std::istringstream in(good);
    std::getline(in, sig_line);
    std::getline(in, sig_line);
  }
  auto bytes = decode_base64(sig_line);
  ASSERT_TRUE(bytes);
  std::string other_alg = *bytes;
  // The decoded line starts with the two algorithm letters, so this makes an unknown algorithm
  // while the length and the rest stay valid.
  other_alg[1] = 'X';
  // Each text spoils one thing in a good file. In the first, rfind starts before the final newline
  // and so finds the end of the third line. The 73 bytes are one short of a full signature line: 2
  // for the algorithm, 8 for the key id and 64 for the signature.
  const std::string cases[] = {
      good.substr(0, good.rfind('\n', good.size() - 2) + 1),  // three lines
      replace_line(good, 0, "comment: x"),
      replace_line(good, 1, "%%%"),
      replace_line(good, 1, base64(other_alg)),
      replace_line(good, 1, base64(bytes->substr(0, 73))),
      replace_line(good, 2, "comment: x"),
      replace_line(good, 3, base64("short")),
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_minisign_signature(text)) << text;
  // Windows line endings are read like plain ones.
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(parse_minisign_signature(crlf));
}

TEST(MinisignVerify, Table) {
  auto key_b = parse_minisign_public_key(base64(made().pub_b));
  ASSERT_TRUE(key_b);
  // Only the comment text changes, so the file's own signature still holds and the refusal has to
  // come from the signature over the comment.
  const std::string tampered_comment =
      replace_line(made().sig("prehashed"), 2, "trusted comment: timestamp:1\tfile:data\tversion:9.9.9");
  const std::string good = made().sig("prehashed");
  const std::string malleated_file = replace_line(good, 1, add_order_to_s(line_of(good, 1), 10 + 32));
  const std::string malleated_comment = replace_line(good, 3, add_order_to_s(line_of(good, 3), 32));
  struct Case {
    const char* what;
    std::string sig;
    std::string data;
    MinisignKey key;
    const char* error;  // a part of the message, or nullptr for success
  };
  // The fragments tell apart which check refused. A signature by key B is refused under key A for
  // its key, before its contents are blamed, and accepted under key B.
  const Case cases[] = {
      {"prehashed (ED)", made().sig("prehashed"), made().data, key_a(), nullptr},
      {"legacy (Ed)", made().sig("legacy"), made().data, key_a(), nullptr},
      {"tampered file, ED", made().sig("prehashed"), made().data + "x", key_a(), "does not match its contents"},
      {"tampered file, Ed", made().sig("legacy"), "X" + made().data.substr(1), key_a(), "does not match its contents"},
      {"tampered trusted comment", tampered_comment, made().data, key_a(), "trusted comment"},
      {"other key", made().sig("key-b"), made().data, key_a(), "not with the configured key"},
      {"other key, its own key", made().sig("key-b"), made().data, *key_b, nullptr},
      {"file signature's S plus the group order", malleated_file, made().data, key_a(), "does not match its contents"},
      {"comment signature's S plus the group order", malleated_comment, made().data, key_a(), "trusted comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sig = parse_minisign_signature(c.sig);
    // Even the altered signatures are well formed, so parsing has to succeed and the refusal must
    // come from verify_minisign.
    ASSERT_TRUE(sig) << sig.error().message;
    auto result = verify_minisign(c.key, *sig, c.data);
    if (!c.error) {
      ASSERT_TRUE(result) << result.error().message;
      // On success the verified trusted comment is returned, which is what the version check
      // should be given.
      EXPECT_EQ(*result, sig->trusted_comment);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().message;
    }
  }
}

TEST(MinisignVersionBinding, Table) {
  // Spelled out in full because the text tells the publisher which setting to change, so both
  // sentences are held in place here.
  const std::string missing =
      "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
      "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.";
  struct Case {
    const char* sig;
    const char* announced;
    bool require;
    std::string error;  // empty: accepted
  };
  // The require flag matters only when no version was signed: "no-version" is refused with it and
  // accepted without. A signed version that differs from the announced one, 1.2.4 against 1.2.3,
  // is refused either way.
  const Case cases[] = {
      {"prehashed", "1.2.3", true, ""},
      {"prehashed", "v1.2.3", true, ""},
      {"tagged", "1.2.3", true, ""},
      {"other-version", "1.2.3", true,
       "The update was signed for version 1.2.4 but the update endpoint announced version 1.2.3. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"other-version", "1.2.3", false, "signed for version 1.2.4"},
      {"no-version", "1.2.3", true, missing},
      {"no-version", "1.2.3", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sig) + " / " + c.announced + (c.require ? " / required" : ""));
    auto sig = parse_minisign_signature(made().sig(c.sig));
    ASSERT_TRUE(sig);
    // The comment is read only once its signature holds.
    auto comment = verify_minisign(key_a(), *sig, made().data);
    ASSERT_TRUE(comment) << comment.error().message;
    // The announced version comes from the feed and the comment from the signature, so this ties
    // the feed's claim to what was signed.
    auto status = check_signed_version(*comment, c.announced, c.require);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().message;
    } else {
      ASSERT_FALSE(status);
      EXPECT_NE(status.error().message.find(c.error), std::string::npos) << status.error().message;
    }
  }
}

TEST(MinisignVersionBinding, FieldsAndComparison) {
  // When the field appears twice, the first one counts.
  EXPECT_EQ(signed_version("a:1\tversion:2.0.0\tversion:3.0.0"), "2.0.0");
  // A field with nothing after the colon gives an empty text, which is not the same as having no
  // field at all.
  EXPECT_EQ(signed_version("version:"), "");
  EXPECT_EQ(signed_version("a version:1.0.0"), std::nullopt);  // not at a field's start
  EXPECT_EQ(signed_version(""), std::nullopt);

  struct Case { const char* signed_text; const char* announced; bool match; };
  // Leading v letters are dropped only when both sides are semantic versions, which is why 18.1
  // and v18.1 differ. This is stricter than precedence, where +b1 and +b2 would rank equal.
  const Case cases[] = {
      {"v18.1.0", "18.1.0", true},      {"vv18.1.0", "v18.1.0", true},
      {"18.1.0-rc.1", "18.1.0-rc.1", true}, {"18.1.0-rc.1", "18.1.0", false},
      {"18.1.0+b1", "18.1.0+b1", true}, {"18.1.0+b1", "18.1.0+b2", false},  // build metadata counts here
      {"18.1", "18.1", true},           {"18.1", "v18.1", false},           // not semantic: byte for byte
      {" 18.1.0", "18.1.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(versions_match(c.signed_text, c.announced), c.match) << c.signed_text << " vs " << c.announced;
}
