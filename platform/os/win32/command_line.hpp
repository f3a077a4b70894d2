// Command lines for CreateProcessW and ShellExecuteExW (not part of the
// interface): each argument quoted so that the C runtime's parser gives it
// back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os::win32 {

// One argument by the C runtime's rules: quotes around it when it is empty or
// holds a space, tab, newline or quote; backslashes doubled before a quote
// and before the closing quote.
std::wstring quote_argument(std::wstring_view arg);
// The arguments (UTF-8) quoted and joined by single spaces.
std::wstring quote_arguments(const std::vector<std::string>& args);
// The program in plain quotes (argv[0] has no escapes; a path holds no quote),
// then the arguments.
std::wstring command_line(std::wstring_view program, const std::vector<std::string>& args);

}  // namespace os::win32
