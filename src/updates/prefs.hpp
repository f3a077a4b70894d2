// Update preferences: the record in "update-prefs.json", read leniently
// (any problem gives the defaults) and written whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/os/result.hpp"

namespace shell {
class App;
}

namespace updates {

inline constexpr std::string_view PREFS_FILE_NAME = "update-prefs.json";

// Fields in declared order: the key order of the file and of the array form.
struct Prefs {
  std::uint64_t interval_hours = 6;
  std::string channel = "stable";
  bool skip_on_metered = true;
  std::optional<std::string> skipped_version;
  bool auto_install = false;
  bool automatic = true;

  bool operator==(const Prefs&) const = default;
};

// The file in the application's configuration folder; nothing without one.
std::optional<std::filesystem::path> prefs_path(const std::optional<std::filesystem::path>& config_dir);

// The strict reader of the file's bytes.
os::Result<Prefs> parse_prefs(std::string_view bytes);

// Never fails: no path, no file, an unreadable or invalid one give defaults.
Prefs load_prefs(const std::optional<std::filesystem::path>& file);

// The file's text: an object with the six keys in declared order, two-space
// indent, no line break after the closing brace.
std::string prefs_file_text(const Prefs& prefs);

// Writes the whole record (creating the folder); a message on failure.
os::Status save_prefs(const std::optional<std::filesystem::path>& file, const Prefs& prefs);

nlohmann::json prefs_to_value(const Prefs& prefs);
// prefs_to_value(load_prefs(file)).
nlohmann::json prefs_json(const std::optional<std::filesystem::path>& file);

// The wait between periodic checks: 0 hours counts as 1. Larger values than
// MAX_UPDATE_INTERVAL saturate there: a century is "never" in practice and
// still fits a steady_clock deadline (nanoseconds), so no wait overflows.
inline constexpr std::chrono::hours MAX_UPDATE_INTERVAL{24 * 365 * 100};
std::chrono::hours update_interval(const Prefs& prefs);

// The same, for the application's configuration folder.
std::optional<std::filesystem::path> prefs_path(shell::App& app);
Prefs load_prefs(shell::App& app);
os::Status save_prefs(shell::App& app, const Prefs& prefs);
nlohmann::json prefs_json(shell::App& app);

}  // namespace updates
