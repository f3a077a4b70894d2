/*
 * Builds one command-line string from a program and its UTF-8 arguments: each argument is widened
 * and quoted by itself, then joined, and the program goes in front.
 */
#include "platform/os/win32/command_line.hpp"

#include "platform/os/win32/win.hpp"

namespace os::win32 {

std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    // One backslash before a quote becomes three: two stand for the backslash, the third escapes
    // the quote.
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

std::wstring quote_arguments(const std::vector<std::string>& args) {
  std::wstring out;
  for (const auto& arg : args) {
    // Even an empty argument adds two quotes, so an empty out means this is the first argument.
    if (!out.empty()) out.push_back(L' ');
    out += quote_argument(widen(arg));
  }
  return out;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::string>& args) {
  std::wstring out = L"\"" + std::wstring(program) + L"\"";
  if (!args.empty()) out += L" " + quote_arguments(args);
  return out;
}

}  // namespace os::win32
