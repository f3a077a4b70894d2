/*
 * Checks, repairs, decodes and encodes UTF-8. The three functions that read bytes walk the input
 * with sequence_at(), which accepts one sequence or says how many bytes to skip, so they agree on
 * what is valid. Each step moves on by at least one byte.
 */
#include "platform/os/utf8.hpp"

namespace os {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid sequence at `i`, or 0 with `bad` set to how many bytes
// form the maximal invalid subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // These bounds apply to the second byte alone and are widened again after it. They shut out
  // overlong forms: E0 80 80 fails at 80 with bad 1. C0 and C1 could only begin overlong forms and
  // are refused as lead bytes.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  std::size_t seen = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + seen >= s.size()) {
      // The good bytes before the break count as one bad part: E2 82 at the end of the input gives
      // 2, so one replacement character.
      bad = seen;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + seen]);
    if (b < lower || b > upper) {
      // The byte that does not fit is left out of bad and read afresh, so in E2 82 41 the "A"
      // survives.
      bad = seen;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  return seen;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(REPLACEMENT);
      i += bad;
    }
  }
  return out;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) {
      out.push_back(0xFFFD);
      i += bad;
      continue;
    }
    // Indexed by sequence length, 1 to 4; keeps the lead byte's payload bits. C3 A9 gives 3, then
    // 3 << 6 | 0x29 = U+00E9.
    static constexpr unsigned char LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = static_cast<unsigned char>(bytes[i]) & LEAD_MASK[n];
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Takes the shortest form that holds c: U+20AC becomes E2 82 AC. c is expected to be a valid code
// point and is not checked.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Stops at the first bad sequence; empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace os
