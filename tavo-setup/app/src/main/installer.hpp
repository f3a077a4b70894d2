// Writing the carried installer to a temporary folder of this process and
// checking its fingerprint on what was read back from disk, and the default
// install folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/result.hpp"
#include "tavo-setup/app/src/main/payload.hpp"
#include "tavo-setup/app/src/main/system.hpp"

namespace tavo_setup {

inline constexpr std::string_view TEMP_PREFIX = "TavoSetup-";
std::string installer_file_name();  // "Tavo_18.0.0_x64-setup.exe"

// The path of the written and verified installer, or a message for the user.
os::Result<std::filesystem::path> prepare_installer(SetupSystem& system, const Payload& payload);

std::filesystem::path default_install_dir(SetupSystem& system, std::string_view scope);

}  // namespace tavo_setup
