#include "platform/os/display_text.hpp"

#include "platform/os/utf8.hpp"

namespace os {
namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void append_escape(std::string& out, char32_t c) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
}

std::string escape(std::string_view utf8, bool keep_line_feeds) {
  std::string out;
  out.reserve(utf8.size());
  for (char32_t c : decode_utf8(utf8)) {
    if (is_display_control(c) && !(keep_line_feeds && c == U'\n')) append_escape(out, c);
    else append_utf8(out, c);
  }
  return out;
}

}  // namespace

bool is_display_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
         c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool has_display_control(std::string_view utf8) {
  for (char32_t c : decode_utf8(utf8))
    if (is_display_control(c)) return true;
  return false;
}

std::string escape_display_controls(std::string_view utf8) { return escape(utf8, false); }

std::string escape_display_controls_but_line_feeds(std::string_view utf8) { return escape(utf8, true); }

std::string display_text(std::string_view utf8, std::size_t limit) {
  std::string out;
  std::size_t shown = 0;
  for (char32_t c : decode_utf8(utf8)) {
    // Every control is six characters wide once escaped.
    const std::size_t width = is_display_control(c) ? 6 : 1;
    if (shown + width > limit) {
      out += ELLIPSIS;
      break;
    }
    if (width == 1) append_utf8(out, c);
    else append_escape(out, c);
    shown += width;
  }
  return out;
}

std::string_view first_characters(std::string_view utf8, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(utf8[i]))) continue;
    if (seen == count) return utf8.substr(0, i);
    ++seen;
  }
  return utf8;
}

std::size_t character_count(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += !is_continuation(static_cast<unsigned char>(c));
  return n;
}

}  // namespace os
