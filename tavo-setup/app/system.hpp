// The Windows services TavoSetup uses, behind one small interface: the
// system programs reg and tasklist, free disk space, starting programs
// (elevated or not), the temporary folder, environment variables and the
// window's border colour. Windows has the real one; elsewhere a stand-in
// plays the computer from a JSON description (system_standin.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os {
class HeldFile;
}  // namespace os

namespace shell {
class App;
class Window;
}  // namespace shell

namespace tavo_setup {

enum class SystemProgram { Reg, Tasklist };

struct ProgramOutput {
  std::uint32_t exit_code = 0;
  std::string stdout_bytes;  // decoded to UTF-8 from what the program writes
};

// A program started for TavoSetup. Dropping it leaves the program running.
class RunningProgram {
 public:
  virtual ~RunningProgram() = default;
  // The exit code once it has ended; nothing while it runs or when the
  // system cannot tell. Never waits.
  virtual std::optional<std::uint32_t> poll_exit() = 0;
  // Ends it (exit code 1) without waiting; failures are ignored.
  virtual void terminate() = 0;
  // Until it has ended; its exit code.
  virtual os::Result<std::uint32_t, os::OsError> wait() = 0;
};

struct StartRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env_add;
  // run_and_wait also waits for what the program starts (see os::Program).
  bool wait_for_descendants = false;
  // When set, `program` is this held file, and the start fails rather than
  // run anything else (see os::ProgramOptions).
  const os::HeldFile* image = nullptr;
};

class SetupSystem {
 public:
  virtual ~SetupSystem() = default;

  // Runs a system program by its full path, without a console window, with
  // empty standard input; its standard output is captured. Fails only when
  // it cannot be started.
  virtual os::Result<ProgramOutput, os::OsError> run_system_program(SystemProgram program,
                                                                    const std::vector<std::string>& args) = 0;
  // A text value read straight from the registry, for one whose printed
  // copy lost characters; nothing when it cannot be read.
  virtual std::optional<std::string> registry_text(const std::string& key, const std::string& value) = 0;
  virtual os::Result<std::uint64_t, os::OsError> free_bytes(const std::filesystem::path& path) = 0;
  virtual bool exists(const std::filesystem::path& path) = 0;
  // A regular file, links followed; a folder does not count.
  virtual bool is_file(const std::filesystem::path& path) = 0;

  // An ordinary program with our environment plus `env_add`.
  virtual os::Result<std::unique_ptr<RunningProgram>, os::OsError> start(const StartRequest& request) = 0;
  // A program started through the "runas" verb, hidden; fails when the
  // user or the system refuses. The arguments are joined by single spaces.
  // With `image`, as for start (see os::start_elevated).
  virtual os::Result<std::unique_ptr<RunningProgram>, os::OsError> start_elevated(
      const std::filesystem::path& program, const std::string& parameters, const os::HeldFile* image = nullptr) = 0;
  // Starts a program, waits for it and returns its exit code.
  virtual os::Result<std::uint32_t, os::OsError> run_and_wait(const StartRequest& request) = 0;

  virtual std::filesystem::path temp_dir() = 0;
  virtual std::optional<std::string> get_env(const std::string& name) = 0;
  virtual std::int64_t process_id() = 0;

  // A blocking error message with one OK button, for the path without a
  // window; also written to standard error.
  virtual void show_error(const std::string& title, const std::string& text) = 0;

  // Sets the window frame's border colour (a COLORREF); fails where the
  // system does not know the attribute.
  virtual os::Status set_border_colour(shell::Window& window, std::uint32_t colorref) = 0;

  // What the user should know about this system before installing, for the
  // wizard's first screen; nothing on a real Windows.
  virtual std::optional<std::string> notice() { return std::nullopt; }
};

// The system of this build: the Windows services, or the stand-in that
// reads its description from the resource folder.
std::shared_ptr<SetupSystem> make_system();

}  // namespace tavo_setup
