// The stand-in computer's description (see system_standin.hpp), read from its
// JSON text into what the stand-in answers with. The file is written by hand
// and by test programs while TavoSetup runs: a member of the wrong type or
// with a number out of range is left out and named in a fault, never guessed
// at, so one slip neither ends TavoSetup nor turns a failure into success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo_setup {

struct StandinValue {
  std::string name;
  std::string type = "REG_SZ";
  std::string data;
};

struct StandinKey {
  std::string path;  // as the description writes it, short root or long
  std::vector<StandinValue> values;
};

struct StandinDescription {
  std::vector<StandinKey> registry;
  std::vector<std::string> reg_lossy;
  bool reg_starts = true;
  std::optional<std::vector<std::string>> tasklist = std::vector<std::string>{};  // none: cannot start
  // Absent: the real free space; none: the query fails.
  std::optional<std::optional<std::uint64_t>> free_bytes;
  bool refuse_elevation = false;
  // A variable's replacement; none hides the real one.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> temp;
  bool border_unsupported = false;
  std::map<std::uint32_t, std::uint32_t> exit_codes;

  // One line per member that was left out, naming it.
  std::vector<std::string> faults;
};

StandinDescription read_standin_description(std::string_view text);

}  // namespace tavo_setup
