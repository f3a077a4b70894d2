#include "tavo-setup/app/src/main/installer.hpp"

#include <system_error>

#include "platform/os/file_io.hpp"
#include "platform/os/utf8.hpp"

namespace tavo_setup {

std::string installer_file_name() { return "Tavo_" + std::string(PAYLOAD_VERSION) + "_x64-setup.exe"; }

os::Result<std::filesystem::path> prepare_installer(SetupSystem& system, const Payload& payload) {
  const auto folder = system.temp_dir() / (std::string(TEMP_PREFIX) + std::to_string(system.process_id()));
  const auto file = folder / installer_file_name();
  if (auto made = os::make_directories(folder); !made) {
    return os::fail("Couldn't prepare the installer: " + os::describe(made.error()));
  }
  if (auto written = os::write_whole_file(file, payload.bytes); !written) {
    return os::fail("Couldn't prepare the installer: " + os::describe(written.error()));
  }
  // The copy on disk is what runs, so that is what gets checked.
  auto back = os::sha256_of_file(file);
  if (!back) return os::fail("Couldn't verify the installer: " + os::describe(back.error()));
  if (back.value() != payload.sha256) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return os::fail("The installer didn't match its fingerprint after extraction, so it was not run.");
  }
  return file;
}

std::filesystem::path default_install_dir(SetupSystem& system, std::string_view scope) {
  auto value = system.get_env(scope == "allUsers" ? "ProgramFiles" : "LOCALAPPDATA");
  std::string base = value && os::is_valid_utf8(*value) ? *value : std::string();
  if (base.empty()) return std::filesystem::path("Tavo");
  return os::path_from_utf8(base) / "Tavo";
}

}  // namespace tavo_setup
