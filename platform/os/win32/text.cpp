/*
 * Converts between the system's UTF-16 and the program's UTF-8, for plain strings, paths and
 * console output. The path functions and the console conversion all go through narrow() or
 * widen().
 */
#include "platform/os/utf8.hpp"

#include <algorithm>

#include "platform/os/win32/win.hpp"

namespace os::win32 {

std::string narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    // A high surrogate followed by a low one makes a single code point: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Only the lone surrogate is replaced; the unit after it is read on its own in the next
      // round.
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (const char32_t c : decode_utf8(utf8)) {
    if (c >= 0x10000) {
      // The reverse of narrow(): 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D
      // and whose low ten bits 0x200 give DE00.
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

}  // namespace os::win32

namespace os {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }
std::string path_to_utf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::string console_output_to_utf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Console programs commonly write in the OEM code page, which can differ from the ANSI one.
  const UINT page = ::GetOEMCP();
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
  const int wide_size = ::MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
  // If the code page conversion fails, the bytes are treated as UTF-8 and sanitised.
  if (wide_size <= 0) return sanitize_utf8(bytes);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(page, 0, bytes.data(), size, wide.data(), wide_size);
  return win32::narrow(wide);
}

}  // namespace os
