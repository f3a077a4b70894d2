/*
 * Turns the host text of a URL into a kind plus its canonical serialised form, or into nothing
 * when the text is no valid host. Bracketed input goes to the IPv6 parser, hosts of non-special
 * URLs are only checked and percent-encoded, and the rest is percent-decoded, converted to an
 * ASCII domain and then tested for an IPv4 address. That order matters: the IPv4 test sees the
 * converted domain, so digits that were written as escapes count too. No state is kept between
 * calls, and a failing step is passed up as an empty optional.
 */
#include "platform/url/host.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/url/codec.hpp"
#include "platform/url/idna.hpp"

namespace url::detail {

namespace {

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// '%' is refused here but not by is_forbidden_host, because opaque hosts keep their escapes as
// written while a domain has already been decoded.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result has one part more than there are dots, so it is never empty and callers may use
// back() unchecked; "a..b" gives "a", "" and "b". The parts are views into `s` and must not
// outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above 2^32 saturate; they fail every range check anyway.
constexpr std::uint64_t TOO_BIG = std::uint64_t(1) << 40;

// The prefix picks the base: "0x1F" is 31, "017" is 15 and "17" is 17. A bare "0x" counts as zero
// since no digits remain to be rejected, whereas "08" fails because 8 is no octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d = radix == 16 ? hex_digit(c) : (is_digit(c) ? c - '0' : -1);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    // Clamping after every digit keeps the next multiplication within 64 bits, however long the
    // number is: at most 2^40 * 16 + 15.
    if (value > TOO_BIG) value = TOO_BIG;
  }
  return value;
}

// Decides whether the host must be an IPv4 address, looking at the last label alone and ignoring
// one trailing dot. The all-digits test comes first so that "09", which is not valid octal, still
// counts as a number and later fails in parse_ipv4 instead of passing as a domain.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With one number the limit is 2^32, with two 2^24, with three 2^16 and with four 2^8. The count
  // is between 1 and 4 here, so the shift stays in range.
  std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

// Fills eight 16-bit pieces from left to right, then moves what followed "::" to the end and
// serialises the result in brackets. `in` is the text without its brackets. `compress` is the
// index of the piece after the "::", or -1 when there was none.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  // Reading past the end yields -1, so the lookahead below needs no bounds checks.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Input left over after eight pieces is an error; the check also keeps the writes to `address`
    // in bounds.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_digit(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of an embedded IPv4 address, so
      // step back and read them again. The address takes two pieces, hence the limit of 6 for the
      // starting index.
      p -= static_cast<size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int d = at(p) - '0';
          if (v4 == -1)
            v4 = d;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + d;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<size_t>(piece)] * 0x100 + v4);
        ++seen;
        // Two decimal numbers share one piece: 1.2 gives 1 * 0x100 + 2 = 0x0102.
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused, while in "1::" the second colon is still to come and
      // is handled at the top of the loop.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Pieces after the "::" move to the end, last one first. For "1::8", compress is 2 and piece
    // is 3, so one swap exchanges indexes 2 and 7 and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<size_t>(piece)], address[static_cast<size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A piece before the run has already written its own colon, so only a run at the start needs
      // both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    unsigned v = address[static_cast<size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 0xF;
      if (d || started || shift == 0) {
        out.push_back(HEX[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool has_ace_label(std::string_view domain) {
  for (auto label : split_dots(domain))
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-')
      return true;
  return false;
}

// Mappings made before a back end sees the domain: ASCII letters to lower
// case; the three other full stops to "." so that labels split on "." alone;
// U+1E9E to ß as current mapping tables do (older ones, ICU before 74 for one,
// still give "ss", another name).
std::string prepare_for_idna(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (size_t i = 0; i < domain.size(); ++i) {
    // Near the end this view is shorter than three bytes and then matches none of the sequences.
    std::string_view three = domain.substr(i, 3);
    if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") {
      out.push_back('.');
      i += 2;
    } else if (three == "\xE1\xBA\x9E") {
      out += "\xC3\x9F";
      i += 2;
    } else {
      out.push_back(ascii_lower(domain[i]));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  // Plain ASCII needs only lower-casing, but an "xn--" label has to go through the back end to
  // have its encoded content validated.
  if (is_ascii(domain) && !has_ace_label(domain)) {
    result.reserve(domain.size());
    for (char c : domain) result.push_back(ascii_lower(c));
  } else {
    auto ascii = unicode_to_ascii(prepare_for_idna(domain));
    if (!ascii) return std::nullopt;
    result = std::move(*ascii);
  }
  if (result.empty()) return std::nullopt;
  // Checked after conversion because mapping can produce forbidden characters, for instance a
  // full-width solidus that turns into "/".
  for (char c : result)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  return result;
}

std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return ParsedHost{HostKind::IPv6, std::move(*v6)};
  }
  if (is_opaque) {
    // The check runs on the raw text, so a forbidden character fails the host instead of being
    // percent-encoded below.
    for (char c : input)
      if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
      auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b > 0x7E)
        append_percent_byte(out, b);
      else
        out.push_back(c);
    }
    return ParsedHost{out.empty() ? HostKind::Empty : HostKind::Opaque, std::move(out)};
  }
  // Decoded bytes need not form valid UTF-8, which the IDNA step requires.
  std::string domain = sanitize_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // A domain whose last label is numeric must parse as IPv4 or fail; "1.2.3.4.5" does not fall
  // back to being a domain name.
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return ParsedHost{HostKind::IPv4, std::move(*v4)};
  }
  return ParsedHost{HostKind::Domain, std::move(*ascii)};
}

}  // namespace url::detail
