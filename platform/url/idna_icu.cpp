// Domain conversion through ICU's UTS #46 implementation, the one the web
// engine uses.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "platform/url/idna.hpp"

namespace url::detail {

namespace {

// ICU always runs the hyphen and DNS length checks; URLs turn both off. An
// empty label is a length error too; a name that maps to nothing is refused by
// the caller.
constexpr std::uint32_t IGNORED_ERRORS = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

const UIDNA* converter() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

using Convert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

// One ICU conversion; nothing when ICU itself fails (on a label too long for
// its Punycode step, for one).
std::optional<std::string> convert(Convert fn, std::string_view in, std::uint32_t* errors) {
  const UIDNA* idna = converter();
  if (!idna || in.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(in.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(idna, in.data(), static_cast<int32_t>(in.size()), out.data(), static_cast<int32_t>(out.size()),
                   &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    *errors = info.errors;
    return out;
  }
  return std::nullopt;
}

bool has_label_starting_with_ace_prefix(std::string_view name) {
  for (size_t start = 0;;) {
    if (name.substr(start, 4) == "xn--") return true;
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

bool has_right_to_left(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto n = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) continue;
    UCharDirection d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

struct Piece {
  std::string ascii;
  bool right_to_left = false;
};

std::optional<Piece> convert_piece(std::string_view piece) {
  std::uint32_t errors = 0;
  auto ascii = convert(uidna_nameToASCII_UTF8, piece, &errors);
  if (!ascii || (errors & ~IGNORED_ERRORS) != 0) return std::nullopt;
  // With the hyphen checks off a decoded label must not start with "xn--"
  // itself; ICU reports that only as a hyphen error, which is ignored above.
  std::uint32_t unused = 0;
  auto unicode = convert(uidna_nameToUnicodeUTF8, *ascii, &unused);
  if (!unicode || has_label_starting_with_ace_prefix(*unicode)) return std::nullopt;
  return Piece{std::move(*ascii), has_right_to_left(*unicode)};
}

// ICU rewrites a name in place label by label, which takes quadratic time on
// long names, so these are converted in pieces of whole labels.
constexpr size_t PIECE_BYTES = 1024;

std::vector<std::string_view> split_into_pieces(std::string_view name) {
  std::vector<std::string_view> pieces;
  while (name.size() > PIECE_BYTES) {
    size_t dot = name.rfind('.', PIECE_BYTES);
    if (dot == std::string_view::npos) dot = name.find('.', PIECE_BYTES);
    if (dot == std::string_view::npos) break;
    pieces.push_back(name.substr(0, dot));
    name.remove_prefix(dot + 1);
  }
  pieces.push_back(name);
  return pieces;
}

}  // namespace

std::optional<std::string> unicode_to_ascii(std::string_view utf8_domain) {
  auto pieces = split_into_pieces(utf8_domain);
  std::vector<Piece> done;
  bool right_to_left = false;
  for (auto piece : pieces) {
    auto converted = convert_piece(piece);
    if (!converted) return std::nullopt;
    right_to_left = right_to_left || converted->right_to_left;
    done.push_back(std::move(*converted));
  }
  // In a name with a right-to-left label every label must meet the Bidi rule;
  // a right-to-left label of its own makes ICU check a piece that has none.
  if (right_to_left && pieces.size() > 1) {
    for (size_t i = 0; i < pieces.size(); ++i)
      if (!done[i].right_to_left && !convert_piece(std::string(pieces[i]) + ".\xD7\x90")) return std::nullopt;
  }
  std::string result;
  for (size_t i = 0; i < done.size(); ++i) {
    if (i) result.push_back('.');
    result += done[i].ascii;
  }
  return result;
}

}  // namespace url::detail
