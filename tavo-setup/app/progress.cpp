/*
 * Works out the state of a running install anew on each poll, from the installer's exit code, the
 * uninstall entry and the program file. The exit code is the one thing it writes back to the
 * shared state, so the caller must hold the lock. While the installer runs, the phase is inferred
 * from what has appeared so far, and the percentages are fixed per phase rather than measured.
 * Success needs exit code 0, the program file and a fitting entry together.
 */
#include "tavo-setup/app/progress.hpp"

#include "platform/os/utf8.hpp"
#include "tavo-setup/app/installer.hpp"

namespace tavo_setup {

nlohmann::ordered_json to_json(const ProgressReport& r) {
  nlohmann::ordered_json j;
  j["phase"] = r.phase;
  j["message"] = r.message;
  j["percent"] = r.percent;
  // Unknown values are written as null, so the page finds the same keys in each report.
  j["ok"] = r.ok ? nlohmann::ordered_json(*r.ok) : nlohmann::ordered_json(nullptr);
  j["exePath"] = r.exe_path ? nlohmann::ordered_json(*r.exe_path) : nlohmann::ordered_json(nullptr);
  j["seconds"] = r.seconds;
  return j;
}

// An alternative without a handle reads the same as a program still running: no code.
std::optional<std::uint32_t> poll_exit(InstallerProcess& process) {
  return std::visit([](auto& p) { return p.handle ? p.handle->poll_exit() : std::nullopt; }, process);
}

// Without an earlier entry, any entry found now counts as new.
bool existing_install_differs(const ExistingInstall& current, const std::optional<ExistingInstall>& snapshot) {
  return !snapshot || !(current == *snapshot);
}

ProgressReport install_progress(SetupSystem& system, InstallState& state) {
  ProgressReport r;
  if (state.started_at) {
    r.seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *state.started_at)
            .count());
  }
  // Fills the shared report and returns a copy, so seconds and exe_path set beforehand travel
  // along.
  auto row = [&r](const char* phase, std::uint8_t percent, std::optional<bool> ok, std::string message) {
    r.phase = phase;
    r.percent = percent;
    r.ok = ok;
    r.message = std::move(message);
    return r;
  };
  if (!state.process) return row("idle", 0, std::nullopt, "Not started.");

  // Polled before the entry and the file are read. In the reverse order the installer could finish
  // in between, and a success would be judged on stale findings. A code once seen is kept and not
  // polled again.
  if (!state.exit_code) state.exit_code = poll_exit(*state.process);
  const auto entry = find_existing_install(system);
  // The entry's own folder comes first, as the user may have installed elsewhere; the default
  // folder serves when there is no entry or it names none.
  const auto folder = entry && !entry->location.empty() ? os::path_from_utf8(entry->location)
                                                        : default_install_dir(system, state.scope);
  std::optional<std::filesystem::path> program;
  for (const char* name : {"Tavo.exe", "tavo.exe"}) {
    if (system.is_file(folder / name)) {
      program = folder / name;
      break;
    }
  }
  // A reinstall of the same version leaves the entry as it was.
  const bool registered =
      entry && (existing_install_differs(*entry, state.entry_before) || entry->version == PAYLOAD_VERSION);

  // A cancel outranks any exit code, even 0.
  if (state.canceled) return row("canceled", 0, false, "Installation canceled.");
  if (state.exit_code) {
    const std::uint32_t code = *state.exit_code;
    if (code == 2) {
      return row("fail", 100, false,
                 "The installer was canceled or Tavo couldn\u2019t be closed. Close Tavo and try again.");
    }
    if (code == 1223) return row("fail", 100, false, "Windows permission was declined, so nothing was installed.");
    // Shown as a signed number: 3221225477 appears as -1073741819.
    if (code != 0) {
      return row("fail", 100, false,
                 "The installer stopped with code " + std::to_string(static_cast<std::int32_t>(code)) +
                     ". Nothing else was changed; you can try again.");
    }
    if (program && registered) {
      r.exe_path = os::path_to_utf8(*program);
      return row("done", 100, true, "Tavo " + std::string(PAYLOAD_VERSION) + " is installed.");
    }
    return row("fail", 100, false,
               "The installer finished, but Tavo wasn\u2019t found where Windows says it is. Try again, or run the "
               "classic installer.");
  }
  // From here on the installer is still running, and the strongest evidence is tested first.
  if (program && registered) return row("finishing", 90, std::nullopt, "Registering Tavo with Windows\u2026");
  if (program) return row("copying", 60, std::nullopt, "Copying Tavo\u2019s files\u2026");
  // Elapsed time decides only while no program file is found: seconds 0 to 2 are "starting".
  if (r.seconds < 3) return row("starting", 10, std::nullopt, "Starting the Tavo installer\u2026");
  if (state.scope == "allUsers") {
    return row("installing", 30, std::nullopt, "Installing\u2026 (if Windows asks for permission, answer it first)");
  }
  return row("installing", 30, std::nullopt, "Installing Tavo\u2026");
}

}  // namespace tavo_setup
