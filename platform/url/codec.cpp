/*
 * Writes single bytes as percent escapes and decodes such escapes back to raw bytes, leaving any
 * UTF-8 check to the caller.
 */
#include "platform/url/codec.hpp"

namespace url::detail {

void append_percent_byte(std::string& out, unsigned char b) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(HEX[b >> 4]);
  out.push_back(HEX[b & 0xF]);
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // "%2F" gives 2 * 16 + 15 = 47, a slash. Incomplete or non-hex escapes such as "%4" or "%zz"
    // are copied unchanged, never rejected.
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
        hex_value(bytes[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace url::detail
