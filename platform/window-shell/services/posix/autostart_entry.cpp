// The autostart entry as an XDG autostart desktop entry.
#include <sstream>

#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/window-shell/services/autostart_entry.hpp"
#include "platform/window-shell/services/single_instance.hpp"

namespace fs = std::filesystem;

namespace shell {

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
