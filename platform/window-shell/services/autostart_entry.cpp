#include "platform/window-shell/services/autostart_entry.hpp"

#include <sstream>

#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/window-shell/services/single_instance.hpp"

namespace fs = std::filesystem;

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

AutostartEntry::AutostartEntry(AutostartOptions options) : options_(std::move(options)) {}

fs::path AutostartEntry::entry_path() const {
  fs::path folder = options_.folder;
  if (folder.empty()) {
    // The per-user config folder of the name "autostart": $XDG_CONFIG_HOME/autostart.
    folder = os::app_folders("autostart").roaming_data;
  }
  return folder / (options_.identifier + ".desktop");
}

os::Result<bool> AutostartEntry::is_enabled() const {
  if (!is_valid_instance_identifier(options_.identifier)) return os::fail("not a valid entry name: " + options_.identifier);
  const fs::path path = entry_path();
  if (!os::is_regular_file(path)) return false;
  auto text = os::read_file(path);
  if (!text) return text.error();
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "Hidden=true") return false;
  }
  return true;
}

os::Status AutostartEntry::enable() const {
  if (!is_valid_instance_identifier(options_.identifier)) return os::fail("not a valid entry name: " + options_.identifier);
  for (const auto& arg : options_.args) {
    if (arg.find('\0') != std::string::npos) return os::fail("an autostart argument holds a NUL character");
  }
  return os::write_file_atomic(entry_path(), autostart_desktop_entry(options_));
}

os::Status AutostartEntry::disable() const {
  if (!is_valid_instance_identifier(options_.identifier)) return os::fail("not a valid entry name: " + options_.identifier);
  return os::remove_file(entry_path());
}

}  // namespace shell
