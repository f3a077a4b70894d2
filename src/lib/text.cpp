#include "src/lib/text.hpp"

#include <array>

namespace tavo::text {

namespace {

// The UTF-8 forms of the White_Space characters outside ASCII.
constexpr std::array<std::string_view, 19> WIDE_WHITE_SPACE = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Length of the white-space character at the front (0 when there is none).
// A lead byte always starts a fresh sequence, so matching encoded forms at
// either end finds exactly the characters a decoder would see.
std::size_t white_space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_white_space(static_cast<unsigned char>(s.front()))) return 1;
  for (auto w : WIDE_WHITE_SPACE)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::size_t white_space_suffix(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_white_space(static_cast<unsigned char>(s.back()))) return 1;
  for (auto w : WIDE_WHITE_SPACE)
    if (s.ends_with(w)) return w.size();
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
  return s;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace tavo::text
