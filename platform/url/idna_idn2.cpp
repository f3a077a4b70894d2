// Label conversion through libidn2.
#include <idn2.h>

#include <cstdlib>

#include "platform/url/idna.hpp"

namespace url::detail {

namespace {

std::optional<std::string> lookup(const std::string& label, int flags, int* rc_out) {
  uint8_t* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &out, flags);
  *rc_out = rc;
  if (rc != IDN2_OK) {
    std::free(out);
    return std::nullopt;
  }
  std::string result(reinterpret_cast<const char*>(out));
  idn2_free(out);
  return result;
}

// ß, ς, ZWNJ and ZWJ: the only code points that transitional and
// non-transitional processing treat differently.
bool has_deviation(std::string_view s) {
  return s.find("\xC3\x9F") != std::string_view::npos || s.find("\xCF\x82") != std::string_view::npos ||
         s.find("\xE2\x80\x8C") != std::string_view::npos || s.find("\xE2\x80\x8D") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> label_to_ascii(std::string_view utf8_label) {
  const std::string label(utf8_label);
  int rc = 0;
  auto result = lookup(label, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT, &rc);
  if (result) return result;
  // Non-transitional lookup also applies IDNA2008's own disallowed list, which
  // rejects symbols UTS #46 keeps (☃, emoji). Transitional lookup checks UTS #46
  // status instead and maps identically when no deviation character is present.
  if (rc == IDN2_DISALLOWED && !has_deviation(label))
    return lookup(label, IDN2_TRANSITIONAL | IDN2_NFC_INPUT, &rc);
  return std::nullopt;
}

}  // namespace url::detail
