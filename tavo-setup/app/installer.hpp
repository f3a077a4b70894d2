// Writing the carried installer to a temporary folder of this process and
// checking its fingerprint on what was read back from disk, and the default
// install folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/file_io.hpp"
#include "platform/os/held_file.hpp"
#include "platform/os/result.hpp"
#include "tavo-setup/app/payload.hpp"
#include "tavo-setup/app/system.hpp"

namespace tavo_setup {

inline constexpr std::string_view TEMP_PREFIX = "TavoSetup-";
std::string installer_file_name();  // "Tavo_18.0.0_x64-setup.exe"

// The written and verified installer. Its file (and folder) stay held from
// before the check until the installer has started from it, so nobody can
// swap what was checked; start it with `file` as the request's image.
struct PreparedInstaller {
  std::filesystem::path path;
  os::HeldFile file;
};

// The installer in the folder of this process, or a message for the user. A
// folder of that name left by an earlier process (process ids come round
// again) is emptied, without following links, and used; a link or any other
// reparse point there, or a folder of another user, is refused.
os::Result<PreparedInstaller> prepare_installer(SetupSystem& system, const Payload& payload);

// Removes the installer's folder; a link is removed, never followed. False
// when something is left.
bool remove_installer_folder(const std::filesystem::path& folder);
// The same, tried again for a while: a program that has just ended can keep
// its file busy a moment longer.
bool remove_installer_folder_soon(const std::filesystem::path& folder);

std::filesystem::path default_install_dir(SetupSystem& system, std::string_view scope);

}  // namespace tavo_setup
