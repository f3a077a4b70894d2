// What the update code needs of the application beyond the window shell: the
// updater settings turned into the facility's configuration, the service
// host, and the waits and the process end, which tests replace. The start-up
// keeps one in managed state.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/result.hpp"
#include "platform/updater/updater.hpp"
#include "platform/window-shell/app.hpp"

namespace updates {

// The installer's arguments: passive mode (it shows progress and asks
// nothing) and, after a staged install with restart, starting Tavo again.
inline constexpr std::string_view PASSIVE_SWITCH = "/P";
inline constexpr std::string_view RELAUNCH_SWITCH = "/R";
inline constexpr std::string_view INSTALLER_FILE_NAME = "Tavo-update-setup.exe";

struct UpdateTimings {
  std::chrono::milliseconds hour = std::chrono::hours(1);        // one unit of interval_hours
  std::chrono::milliseconds idle_look = std::chrono::seconds(60);  // the idle-install thread's wait
  std::uint64_t idle_seconds = 1800;                                // unfocused this long: install
};

struct UpdatesContext {
  std::string service_host;
  updater::UpdaterConfig updater;
  UpdateTimings timings;
  // Ends the process once the installer runs (code 0). Other threads may be
  // inside the window shell, so no static destructors run.
  std::function<void()> end_process = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  // Starts Tavo again and ends this process (the window shell's restart).
  std::function<void(shell::App&)> restart = [](shell::App& app) { app.restart(); };
  // Whole seconds since 1970; nothing when the clock reads earlier.
  std::function<std::optional<std::uint64_t>()> now_seconds;
};

// The "updater" entry of the static configuration as the facility's
// configuration: `endpoints` (https only), `pubkey`, `requireSignedVersion`
// and `windows.installMode` ("passive").
os::Result<updater::UpdaterConfig> updater_config_from_settings(const shell::AppConfig& config);

// Reads the settings and keeps an UpdatesContext in managed state. An error
// here fails the start, like a facility that cannot initialise.
os::Status init_updates(shell::App& app, std::string service_host);

// The managed context; stops the program when the start-up kept none.
std::shared_ptr<UpdatesContext> updates_context(shell::App& app);

// Whole seconds since 1970 by the system clock; nothing before 1970.
std::optional<std::uint64_t> system_now_seconds();
std::optional<std::uint64_t> now_seconds(shell::App& app);

}  // namespace updates
