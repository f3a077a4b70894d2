// The start-at-login entry of a program: on Linux an XDG autostart desktop
// entry ($XDG_CONFIG_HOME/autostart/<identifier>.desktop); on Windows the
// value <identifier> of the per-user Run key. Nothing is created until
// enable() is called.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/result.hpp"

namespace shell {

struct AutostartOptions {
  std::string identifier;    // the entry's name
  std::string display_name;  // shown by the desktop's session settings
  std::filesystem::path program;  // started at login
  std::vector<std::string> args;  // its fixed extra arguments
  // Folder of the entries; empty: the user's autostart folder.
  std::filesystem::path folder;
  // Windows: the key under HKEY_CURRENT_USER; empty: the Run key.
  std::string registry_key;
};

class AutostartEntry {
 public:
  explicit AutostartEntry(AutostartOptions options);

  // An entry of ours that the desktop would start (one marked Hidden, or
  // turned off in the Windows start-up settings, is not).
  os::Result<bool> is_enabled() const;
  // Also clears a turned-off mark of the Windows start-up settings.
  os::Status enable() const;
  // Removing an entry that is not there succeeds.
  os::Status disable() const;
#ifndef _WIN32
  std::filesystem::path entry_path() const;
#endif

 private:
  AutostartOptions options_;
};

// One argument of a desktop entry's Exec key: quoted when it holds a reserved
// character, '%' doubled, then escaped as a string value.
std::string quote_exec_argument(std::string_view argument);
// The whole desktop entry text for these options.
std::string autostart_desktop_entry(const AutostartOptions& options);

#ifdef _WIN32
// The Run value: the program in quotes, then each argument quoted by the C
// runtime's rules, so that the program reads back exactly `args`.
std::string autostart_run_command(const AutostartOptions& options);
#endif

}  // namespace shell
