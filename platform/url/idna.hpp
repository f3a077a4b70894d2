// The UTS #46 ToASCII step of one label, behind a small interface so that each
// platform brings its own implementation (libidn2 here, normaliz.dll on Windows).
// Internal to platform/url.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// Maps, normalises, checks and Punycode-encodes one label given as valid UTF-8
// (non-transitional processing, no STD3 rules, no DNS length checks). Nothing
// when the label is invalid.
std::optional<std::string> label_to_ascii(std::string_view utf8_label);

}  // namespace url::detail
