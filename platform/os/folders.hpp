// Per-user folders of an application identifier and the program's own folders.
// On Linux they follow the XDG base-directory rules; on Windows the Known
// Folders for Local and Roaming application data.
#pragma once

#include <filesystem>
#include <string_view>

namespace os {

struct AppFolders {
  std::filesystem::path local_data;    // $XDG_DATA_HOME/<id>   | %LOCALAPPDATA%\<id>
  std::filesystem::path roaming_data;  // $XDG_CONFIG_HOME/<id> | %APPDATA%\<id>
  std::filesystem::path resource;      // folder of the executable, or the setting below
};

// The resource folder is the executable's folder unless the environment
// variable named by `resource_override_var` (when not empty) names a folder.
AppFolders app_folders(std::string_view identifier, std::string_view resource_override_var = {});

std::filesystem::path executable_path();
// The folder of the system's own programs, from the system itself and never
// from a search path: GetSystemDirectoryW on Windows, /usr/bin elsewhere.
std::filesystem::path system_programs_dir();
std::filesystem::path temp_dir();
// A per-user folder for sockets and other runtime files ($XDG_RUNTIME_DIR on
// Linux, falling back to a private folder under the temporary folder).
std::filesystem::path runtime_dir();

}  // namespace os
