#include "src/mode/mode.hpp"

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/json/strict_json.hpp"
#include "platform/os/files.hpp"
#include "src/mode/trim.hpp"

namespace tavo {
namespace {

using nlohmann::json;

std::optional<Mode> mode_from_json(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "account") return Mode::Account;
    if (text == "local") return Mode::Local;
    return std::nullopt;
  }
  // The enum's externally tagged form: {"local": null}.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return mode_from_json(json(value.begin().key()));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> seconds_from_json(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;  // "-0"
  return std::nullopt;
}

std::filesystem::path mode_file(const os::AppFolders& folders) {
  return folders.local_data / std::string(MODE_FILE);
}

}  // namespace

std::string_view mode_name(Mode mode) { return mode == Mode::Local ? "local" : "account"; }

std::optional<Mode> mode_from_args(const std::vector<std::string>& args) {
  std::optional<Mode> mode;
  for (const auto& arg : args) {
    if (arg == "--local") mode = Mode::Local;
    else if (arg == "--account") mode = Mode::Account;
  }
  return mode;
}

std::optional<Mode> parse_mode(std::string_view text) {
  std::string name(trim_unicode_space(text));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "local") return Mode::Local;
  if (name == "account") return Mode::Account;
  return std::nullopt;
}

std::string format_stored(const Stored& stored) {
  std::string out = "{\n  \"mode\": \"";
  out += mode_name(stored.mode);
  out += "\",\n  \"chosen_at\": ";
  out += std::to_string(stored.chosen_at);
  out += "\n}";
  return out;
}

std::optional<Stored> parse_stored(std::string_view bytes) {
  bool duplicate = false;
  std::vector<std::set<std::string>> open_objects;
  json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::key) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
    } else if (event == json::parse_event_t::object_end) {
      open_objects.pop_back();
    }
    return true;
  };
  auto parsed = strict_json::parse(bytes, watch_keys);
  if (!parsed || duplicate) return std::nullopt;
  const json& doc = *parsed;

  const json* mode_value = nullptr;
  const json* time_value = nullptr;
  if (doc.is_object()) {
    auto m = doc.find("mode");
    auto t = doc.find("chosen_at");
    if (m == doc.end() || t == doc.end()) return std::nullopt;
    mode_value = &*m;
    time_value = &*t;
  } else if (doc.is_array() && doc.size() == 2) {
    mode_value = &doc[0];
    time_value = &doc[1];
  } else {
    return std::nullopt;
  }
  auto mode = mode_from_json(*mode_value);
  auto chosen_at = seconds_from_json(*time_value);
  if (!mode || !chosen_at) return std::nullopt;
  return Stored{*mode, *chosen_at};
}

std::optional<Stored> read_stored_mode(const os::AppFolders& folders) {
  if (folders.local_data.empty()) return std::nullopt;
  auto bytes = os::read_file(mode_file(folders));
  if (!bytes) return std::nullopt;
  return parse_stored(*bytes);
}

std::optional<Mode> read_mode(const os::AppFolders& folders) {
  auto stored = read_stored_mode(folders);
  if (!stored) return std::nullopt;
  return stored->mode;
}

os::Status write_mode(const os::AppFolders& folders, Mode mode) {
  if (folders.local_data.empty()) return os::fail("no local data folder");
  if (auto made = os::create_directories(folders.local_data); !made) return made;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  Stored stored{mode, seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0};
  // Atomic, so an interrupted write never leaves a truncated choice behind.
  return os::write_file_atomic(mode_file(folders), format_stored(stored));
}

os::Status clear_mode(const os::AppFolders& folders) {
  if (folders.local_data.empty()) return os::fail("no local data folder");
  return os::remove_file(mode_file(folders));
}

}  // namespace tavo
