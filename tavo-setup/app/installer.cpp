/*
 * Puts the carried installer on disk in a folder named after the process id, and hands it out only
 * once its fingerprint has been confirmed there. The preparation runs in a fixed order: make the
 * folder, hold it, empty it, write the file, hold the file, hash it. A failing step ends it with a
 * message for the user. Removal of that folder and the default install location, which the disk
 * check and the progress report also use, are here too.
 */
#include "tavo-setup/app/installer.hpp"

#include <chrono>
#include <thread>

#include "platform/os/held_folder.hpp"
#include "platform/os/sha256.hpp"
#include "platform/os/utf8.hpp"

namespace tavo_setup {

std::string installer_file_name() { return "Tavo_" + std::string(PAYLOAD_VERSION) + "_x64-setup.exe"; }

bool remove_installer_folder(const std::filesystem::path& folder) { return os::remove_all(folder).ok(); }

// Up to 50 attempts with 100 ms after each failed one, so the calling thread can be blocked for
// about five seconds before false comes back.
bool remove_installer_folder_soon(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (remove_installer_folder(folder)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

os::Result<PreparedInstaller> prepare_installer(SetupSystem& system, const Payload& payload) {
  const auto temp = system.temp_dir();
  const auto folder = temp / (std::string(TEMP_PREFIX) + std::to_string(system.process_id()));
  const auto file = folder / installer_file_name();
  if (auto made = os::make_directories(temp); !made) {
    return os::fail("Couldn't prepare the installer: " + os::describe(made.error()));
  }
  // Held from here on, so that what is emptied and written is this folder.
  auto held_folder = os::HeldFolder::make_or_reuse(folder);
  if (!held_folder) return os::fail("Couldn't prepare the installer: " + os::describe(held_folder.error()));
  if (auto emptied = held_folder->clear(); !emptied) {
    return os::fail("Couldn't prepare the installer: " + os::describe(emptied.error()));
  }
  if (auto written = os::write_whole_file(file, payload.bytes); !written) {
    return os::fail("Couldn't prepare the installer: " + os::describe(written.error()));
  }
  // Held from here until it has started: the copy on disk is what runs, so
  // that is what gets checked.
  auto held = os::HeldFile::open(file);
  if (!held) return os::fail("Couldn't verify the installer: " + held.error().message);
  // Read back through the held handle in pieces, never whole.
  auto back = held->sha256_hex();
  if (!back) return os::fail("Couldn't verify the installer: " + back.error().message);
  // The comparison is on text, so the expected fingerprint must be lower-case hexadecimal like the
  // computed one.
  if (back.value() != payload.sha256) {
    // Both holds are given up first, so that the removal does not run into this function's own
    // handles. Its result is ignored: the mismatch is what gets reported.
    held->release();
    held_folder->release();
    remove_installer_folder(folder);
    return os::fail("The installer didn't match its fingerprint after extraction, so it was not run.");
  }
  return PreparedInstaller{file, std::move(held.value())};
}

// A scope other than "allUsers" counts as the current user. A variable that is unset, empty or not
// valid UTF-8 leaves the relative path "Tavo".
std::filesystem::path default_install_dir(SetupSystem& system, std::string_view scope) {
  auto value = system.get_env(scope == "allUsers" ? "ProgramFiles" : "LOCALAPPDATA");
  std::string base = value && os::is_valid_utf8(*value) ? *value : std::string();
  if (base.empty()) return std::filesystem::path("Tavo");
  return os::path_from_utf8(base) / "Tavo";
}

}  // namespace tavo_setup
