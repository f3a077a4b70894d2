// Domain conversion through ICU's UTS #46 implementation, the one the web
// engine uses.
#include <unicode/uidna.h>

#include <climits>
#include <cstdint>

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

// One ICU conversion of the whole name; nothing when ICU itself fails (an
// input too long for its Punycode step, for one).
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

}  // namespace

std::optional<std::string> unicode_to_ascii(std::string_view utf8_domain) {
  std::uint32_t errors = 0;
  auto ascii = convert(uidna_nameToASCII_UTF8, utf8_domain, &errors);
  if (!ascii || (errors & ~IGNORED_ERRORS) != 0) return std::nullopt;
  // With the hyphen checks off a decoded label must not start with "xn--"
  // itself; ICU reports that only as a hyphen error, which is ignored above.
  std::uint32_t unused = 0;
  auto unicode = convert(uidna_nameToUnicodeUTF8, *ascii, &unused);
  if (!unicode || has_label_starting_with_ace_prefix(*unicode)) return std::nullopt;
  return ascii;
}

}  // namespace url::detail
