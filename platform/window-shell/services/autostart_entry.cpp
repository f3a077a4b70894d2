#include "platform/window-shell/services/autostart_entry.hpp"

#include <sstream>

namespace shell {
namespace {

bool needs_quotes(std::string_view argument) {
  if (argument.empty()) return true;
  static constexpr std::string_view reserved = " \t\n\r\"'\\><~|&;$*?#()`";
  return argument.find_first_of(reserved) != std::string_view::npos;
}

// The general escapes of a string value; applied after the Exec quoting.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  std::string quoted;
  const bool quote = needs_quotes(argument);
  if (quote) quoted += '"';
  for (const char c : argument) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (quote) quoted += '"';
  return escape_string_value(quoted);
}

std::string autostart_desktop_entry(const AutostartOptions& options) {
  std::string exec = quote_exec_argument(options.program.string());
  for (const auto& arg : options.args) exec += " " + quote_exec_argument(arg);
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Version=1.0\n"
      << "Name=" << escape_string_value(options.display_name) << "\n"
      << "Exec=" << exec << "\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

}  // namespace shell
