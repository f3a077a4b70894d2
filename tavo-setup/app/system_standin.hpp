// The stand-in for the Windows services on other systems. It plays the
// computer from a JSON description that is read afresh on every question,
// so that a test (or a test installer) can change it while TavoSetup runs:
//
//   "registry":  { "HKCU\\Software\\…\\Tavo": { "DisplayName": "Tavo",
//                  "Path": {"type": "REG_EXPAND_SZ", "data": "…"} } }
//                answered as reg.exe prints it; a missing member: no key
//                a value's printed copy shows "?" for each character of
//                "reg_lossy" (a list of characters), as a code page would
//   "reg":       false: reg cannot be started
//   "tasklist":  names of running programs; null: tasklist cannot be started
//   "free_bytes": a number for every path; null: the query fails;
//                absent: the real free space
//   "elevation": "refuse": the elevation prompt is declined
//   "env":       variables that replace (or, as null, hide) the real ones
//   "temp":      the temporary folder
//   "border_colour": "unsupported": the colour call fails
//   "exit_codes": {"199": 1223}: exit statuses read as the Windows codes,
//                which are wider than the 8 bits a POSIX status keeps
//
// A member of the wrong type, or a number out of range, is left out and told
// on standard error (standin_description.hpp).
//
// The programs themselves (installer, uninstaller, Tavo) really run.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "tavo-setup/app/standin_description.hpp"
#include "tavo-setup/app/system.hpp"

namespace tavo_setup {

// The description's file name in the resource folder (the program's folder).
inline constexpr const char* STANDIN_FILE = "setup-standin.json";

class StandinSystem final : public SetupSystem {
 public:
  // Without the file the computer has the web view runtime and nothing else.
  explicit StandinSystem(std::filesystem::path description);

  os::Result<ProgramOutput, os::OsError> run_system_program(SystemProgram program,
                                                            const std::vector<std::string>& args) override;
  std::optional<std::string> registry_text(const std::string& key, const std::string& value) override;
  os::Result<std::uint64_t, os::OsError> free_bytes(const std::filesystem::path& path) override;
  bool exists(const std::filesystem::path& path) override;
  bool is_file(const std::filesystem::path& path) override;
  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start(const StartRequest& request) override;
  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start_elevated(const std::filesystem::path& program,
                                                                          const std::string& parameters,
                                                                          const os::HeldFile* image = nullptr) override;
  os::Result<std::uint32_t, os::OsError> run_and_wait(const StartRequest& request) override;
  std::filesystem::path temp_dir() override;
  std::optional<std::string> get_env(const std::string& name) override;
  std::int64_t process_id() override;
  void show_error(const std::string& title, const std::string& text) override;
  os::Status set_border_colour(shell::Window& window, std::uint32_t colorref) override;
  // Without its description the stand-in is a bare Windows, where the
  // carried installer cannot run: the wizard says so at once.
  std::optional<std::string> notice() override;

  // The colour the last successful call set.
  std::optional<std::uint32_t> border_colour() const;
  // Every program started through elevation, as "program parameters".
  std::vector<std::string> elevated_starts() const;
  // Every error message shown so far, as "title: text".
  std::vector<std::string> shown_errors() const;
  // Every system program run so far, as "reg query …" lines.
  std::vector<std::string> system_program_runs() const;
  // Every fault of the description seen so far, each once.
  std::vector<std::string> description_faults() const;

 private:
  StandinDescription describe() const;
  ProgramOutput reg(const StandinDescription& d, const std::vector<std::string>& args) const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::optional<std::uint32_t> border_;
  std::vector<std::string> runs_;
  std::vector<std::string> errors_;
  std::vector<std::string> elevated_;
  mutable std::vector<std::string> faults_;
};

}  // namespace tavo_setup
