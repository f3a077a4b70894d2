// How far the silent installer has come, read from what can be observed:
// its exit code, the uninstall entry and the program file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tavo-setup/app/state.hpp"

namespace tavo_setup {

struct ProgressReport {
  std::string phase;
  std::string message;
  std::uint8_t percent = 0;
  std::optional<bool> ok;
  std::optional<std::string> exe_path;
  std::uint64_t seconds = 0;
};

// Members in field order.
nlohmann::ordered_json to_json(const ProgressReport& report);

std::optional<std::uint32_t> poll_exit(InstallerProcess& process);
// The caller holds App's mutex; records the exit code once seen.
ProgressReport install_progress(SetupSystem& system, InstallState& state);

bool existing_install_differs(const ExistingInstall& current, const std::optional<ExistingInstall>& snapshot);

}  // namespace tavo_setup
