// TavoSetup's managed state: the install job of this run behind one mutex,
// and what the commands need of the computer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/os/held_file.hpp"
#include "tavo-setup/app/payload.hpp"
#include "tavo-setup/app/registry.hpp"
#include "tavo-setup/app/system.hpp"

namespace tavo_setup {

// The installer of the job: started elevated (all users) or as an ordinary
// program (this user). Dropping either leaves the installer running.
struct Elevated {
  std::unique_ptr<RunningProgram> handle;
};
struct Child {
  std::unique_ptr<RunningProgram> handle;
};
using InstallerProcess = std::variant<Elevated, Child>;

struct InstallState {
  std::optional<InstallerProcess> process;
  std::string scope;
  std::optional<std::filesystem::path> temp_dir;
  std::optional<ExistingInstall> entry_before;
  std::optional<std::uint32_t> exit_code;
  std::optional<std::chrono::steady_clock::time_point> started_at;
  bool canceled = false;
  // The installer's file, held while it runs, so that what it reads of
  // itself stays what was checked.
  os::HeldFile installer_file;
};

struct App {
  App(std::shared_ptr<SetupSystem> system, Payload payload)
      : system(std::move(system)), payload(payload) {}
  const std::shared_ptr<SetupSystem> system;
  const Payload payload;
  std::mutex mutex;
  InstallState state;  // guarded by mutex
};

}  // namespace tavo_setup
