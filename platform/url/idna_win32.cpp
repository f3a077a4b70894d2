// Domain conversion through IdnToAscii (normaliz.dll), label by label, which
// applies the UTS #46 mapping and Punycode. Its processing of the deviation
// characters and of existing "xn--" labels is not the non-transitional one, so
// those are handled here.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/url/codec.hpp"
#include "platform/url/idna.hpp"

namespace url::detail {

namespace {

std::optional<std::string> idn_to_ascii(std::u32string_view label) {
  std::wstring wide;
  for (char32_t c : label) {
    if (c >= 0x10000) {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(c));
    }
  }
  if (wide.empty()) return std::string();
  wchar_t out[256];
  int n = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), out, 256);
  if (n <= 0) return std::nullopt;
  std::string result;
  for (int i = 0; i < n && out[i] != L'\0'; ++i) {
    if (out[i] > 0x7F) return std::nullopt;
    result.push_back(static_cast<char>(out[i]));
  }
  return result;
}

constexpr std::uint32_t BASE = 36, TMIN = 1, TMAX = 26;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / 700 : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((BASE - TMIN) * TMAX) / 2) {
    delta /= BASE - TMIN;
    k += BASE;
  }
  return k + (BASE - TMIN + 1) * delta / (delta + 38);
}

// RFC 3492 decoding of the part after "xn--".
std::optional<std::u32string> punycode_decode(std::string_view in) {
  std::u32string out;
  size_t delim = in.rfind('-');
  size_t pos = 0;
  if (delim != std::string_view::npos) {
    for (size_t i = 0; i < delim; ++i) {
      if (static_cast<unsigned char>(in[i]) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(in[i]));
    }
    pos = delim + 1;
  }
  std::uint32_t n = 128, i = 0, bias = 72;
  while (pos < in.size()) {
    std::uint32_t old_i = i, w = 1;
    for (std::uint32_t k = BASE;; k += BASE) {
      if (pos >= in.size()) return std::nullopt;
      char c = in[pos++];
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z') digit = static_cast<std::uint32_t>(c - 'a');
      else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint32_t>(c - 'A');
      else if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0' + 26);
      else return std::nullopt;
      if (digit > (0xFFFFFFFFu - i) / w) return std::nullopt;
      i += digit * w;
      std::uint32_t t = k <= bias ? TMIN : (k >= bias + TMAX ? TMAX : k - bias);
      if (digit < t) break;
      if (w > 0xFFFFFFFFu / (BASE - t)) return std::nullopt;
      w *= BASE - t;
    }
    auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > 0x10FFFF - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// RFC 3492 encoding, "xn--" included.
std::string punycode_encode(const std::u32string& in) {
  std::string out = "xn--";
  for (char32_t c : in)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const auto basic = static_cast<std::uint32_t>(out.size() - 4);
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 128, delta = 0, bias = 72;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  while (handled < in.size()) {
    std::uint32_t m = 0x10FFFF;
    for (char32_t c : in)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : in) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = BASE;; k += BASE) {
        std::uint32_t t = k <= bias ? TMIN : (k >= bias + TMAX ? TMAX : k - bias);
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (BASE - t)));
        q = (q - t) / (BASE - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::string utf8_of(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool is_deviation(char32_t c) { return c == 0xDF || c == 0x3C2 || c == 0x200C || c == 0x200D; }
bool is_joiner(char32_t c) { return c == 0x200C || c == 0x200D; }

// The mapped form of a piece of a label: its A-label decoded, or its ASCII form.
std::optional<std::u32string> map_piece(std::u32string_view piece) {
  if (piece.empty()) return std::u32string();
  auto ascii = idn_to_ascii(piece);
  if (!ascii) return std::nullopt;
  if (ascii->size() >= 4 && ascii->compare(0, 4, "xn--") == 0) return punycode_decode(ascii->substr(4));
  return std::u32string(ascii->begin(), ascii->end());
}

// ß and ς are kept (non-transitional processing): the pieces between them are
// mapped on their own and the label is encoded here.
std::optional<std::string> with_deviations(const std::u32string& label) {
  std::u32string mapped;
  size_t start = 0;
  for (size_t i = 0; i <= label.size(); ++i) {
    if (i < label.size() && !is_deviation(label[i])) continue;
    auto piece = map_piece(std::u32string_view(label).substr(start, i - start));
    if (!piece) return std::nullopt;
    mapped += *piece;
    if (i < label.size()) mapped.push_back(label[i]);
    start = i + 1;
  }
  return punycode_encode(mapped);
}

std::optional<std::string> label_to_ascii(std::string_view utf8_label) {
  // IdnToAscii refuses labels this long anyway; the cap keeps the Punycode
  // steps here, which are quadratic in a label's length, cheap.
  if (utf8_label.size() > 255) return std::nullopt;
  std::u32string label = decode_utf8(utf8_label);
  bool deviations = false;
  for (char32_t c : label) {
    // Joiners are valid only in contexts this platform cannot check.
    if (is_joiner(c)) return std::nullopt;
    deviations = deviations || is_deviation(c);
  }
  if (utf8_label.size() >= 4 && utf8_label.substr(0, 4) == "xn--") {
    // An existing A-label must decode to a valid U-label that converts back to it.
    auto decoded = punycode_decode(utf8_label.substr(4));
    if (!decoded || decoded->empty()) return std::nullopt;
    bool any_non_ascii = false;
    for (char32_t c : *decoded) any_non_ascii = any_non_ascii || c >= 0x80;
    if (!any_non_ascii) return std::nullopt;
    auto again = label_to_ascii(std::string_view(utf8_of(*decoded)));
    if (!again || *again != utf8_label) return std::nullopt;
    return again;
  }
  // Transitional processing would turn ß into "ss", another name.
  return deviations ? with_deviations(label) : idn_to_ascii(label);
}

}  // namespace

std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  // Labels are converted one by one, so that IdnToAscii's DNS length limits
  // never apply to plain ASCII labels.
  for (size_t start = 0;;) {
    size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    bool plain = std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (plain && label.substr(0, 4) != "xn--") {
      result += label;
    } else {
      auto ascii = label_to_ascii(label);
      if (!ascii) return std::nullopt;
      result += *ascii;
    }
    if (dot == std::string_view::npos) return result;
    result.push_back('.');
    start = dot + 1;
  }
}

}  // namespace url::detail
