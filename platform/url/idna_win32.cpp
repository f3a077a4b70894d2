// Label conversion through IdnToAscii (normaliz.dll), which applies the UTS #46
// mapping and Punycode.
#include "platform/url/idna.hpp"

#include <windows.h>

#include <string>

namespace url::detail {

namespace {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

}  // namespace

std::optional<std::string> label_to_ascii(std::string_view utf8_label) {
  std::wstring wide = widen(utf8_label);
  if (wide.empty()) return std::string();
  wchar_t out[256];
  int n = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), out, 256);
  if (n <= 0) return std::nullopt;
  std::string result;
  result.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (out[i] == L'\0') break;
    if (out[i] > 0x7F) return std::nullopt;
    result.push_back(static_cast<char>(out[i]));
  }
  return result;
}

}  // namespace url::detail
