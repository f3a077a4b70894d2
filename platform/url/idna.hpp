// The UTS #46 ToASCII step of a domain, behind a small interface so that each
// platform brings its own implementation (ICU here, normaliz.dll on Windows).
// Internal to platform/url.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// Maps, normalises, checks and Punycode-encodes a whole domain given as valid
// UTF-8, its ASCII letters in lower case and "." its only label separator:
// non-transitional processing, Bidi and joiner checks, no hyphen checks, no
// STD3 rules, no DNS length checks. Nothing when the domain is invalid.
std::optional<std::string> unicode_to_ascii(std::string_view utf8_domain);

}  // namespace url::detail
