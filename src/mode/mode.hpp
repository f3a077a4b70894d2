// The user's choice between account mode and Local Mode: the command-line
// override, the name a page passes, and the stored choice in "mode.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/folders.hpp"
#include "platform/os/result.hpp"

namespace tavo {

enum class Mode { Account, Local };

// "account" or "local".
std::string_view mode_name(Mode mode);

// The record of "mode.json".
struct Stored {
  Mode mode = Mode::Account;
  std::uint64_t chosen_at = 0;  // seconds since 1970; nothing reads it back
};

inline constexpr std::string_view MODE_FILE = "mode.json";

// The last of "--local" / "--account" (whole, case-sensitive arguments).
std::optional<Mode> mode_from_args(const std::vector<std::string>& args);

// A page's mode name: trimmed, ASCII letters lower-cased, then "local" or "account".
std::optional<Mode> parse_mode(std::string_view text);

// The file's text as written by write_mode.
std::string format_stored(const Stored& stored);
// Strict reading of the file's bytes; anything unexpected gives nothing.
std::optional<Stored> parse_stored(std::string_view bytes);

// The functions below take the application's per-user folders; an empty
// local_data means the folder could not be determined.
std::optional<Stored> read_stored_mode(const os::AppFolders& folders);
std::optional<Mode> read_mode(const os::AppFolders& folders);
os::Status write_mode(const os::AppFolders& folders, Mode mode);
os::Status clear_mode(const os::AppFolders& folders);

}  // namespace tavo
