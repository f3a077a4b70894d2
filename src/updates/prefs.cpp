#include "src/updates/prefs.hpp"

#include <set>

#include "platform/json/strict_json.hpp"
#include "platform/os/files.hpp"

namespace updates {
namespace {

using json = nlohmann::json;

constexpr const char* FIELDS[] = {"interval_hours", "channel", "skip_on_metered",
                                  "skipped_version", "auto_install", "automatic"};

// Sets field `index` from `value`; false when the value has the wrong type.
bool set_field(Prefs& prefs, std::size_t index, const json& value) {
  switch (index) {
    case 0:
      // Only a plain non-negative integer: no fraction, exponent or sign.
      if (!value.is_number_unsigned()) return false;
      prefs.interval_hours = value.get<std::uint64_t>();
      return true;
    case 1:
      if (!value.is_string()) return false;
      prefs.channel = value.get<std::string>();
      return true;
    case 2:
      if (!value.is_boolean()) return false;
      prefs.skip_on_metered = value.get<bool>();
      return true;
    case 3:
      if (value.is_null()) {
        prefs.skipped_version.reset();
        return true;
      }
      if (!value.is_string()) return false;
      prefs.skipped_version = value.get<std::string>();
      return true;
    case 4:
      if (!value.is_boolean()) return false;
      prefs.auto_install = value.get<bool>();
      return true;
    case 5:
      if (!value.is_boolean()) return false;
      prefs.automatic = value.get<bool>();
      return true;
  }
  return false;
}

std::optional<std::size_t> field_index(const std::string& key) {
  for (std::size_t i = 0; i < std::size(FIELDS); ++i)
    if (key == FIELDS[i]) return i;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> prefs_path(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir || config_dir->empty()) return std::nullopt;
  return *config_dir / std::string(PREFS_FILE_NAME);
}

os::Result<Prefs> parse_prefs(std::string_view bytes) {
  // The JSON reader keeps the last of two equal keys; a repeated field name
  // is an error here, so the top-level keys are watched while parsing.
  std::set<std::string> seen;
  bool duplicate = false;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth == 1 && event == json::parse_event_t::key) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (field_index(key) && !seen.insert(key).second) duplicate = true;
    }
    return true;
  };
  // Unlike the mode file, this format takes no byte-order mark: such a file is unusable.
  auto parsed = strict_json::parse(bytes, watch, strict_json::Bom::Refuse);
  if (!parsed) return parsed.error();
  const json& doc = *parsed;
  if (duplicate) return os::fail("a field occurs twice");

  Prefs prefs;
  if (doc.is_object()) {
    for (const auto& [key, value] : doc.items()) {
      auto index = field_index(key);
      if (index && !set_field(prefs, *index, value)) return os::fail("the field " + key + " has the wrong type");
    }
    return prefs;
  }
  if (doc.is_array()) {
    if (doc.size() > std::size(FIELDS)) return os::fail("the array has more than six elements");
    for (std::size_t i = 0; i < doc.size(); ++i)
      if (!set_field(prefs, i, doc[i])) return os::fail(std::string("the field ") + FIELDS[i] + " has the wrong type");
    return prefs;
  }
  return os::fail("the file holds neither an object nor an array");
}

Prefs load_prefs(const std::optional<std::filesystem::path>& file) {
  if (!file) return {};
  auto bytes = os::read_file(*file);
  if (!bytes) return {};
  auto prefs = parse_prefs(*bytes);
  if (!prefs) return {};
  return *prefs;
}

std::string prefs_file_text(const Prefs& prefs) {
  auto text = [](const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); };
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string out = "{\n";
  out += "  \"interval_hours\": " + std::to_string(prefs.interval_hours) + ",\n";
  out += "  \"channel\": " + text(prefs.channel) + ",\n";
  out += "  \"skip_on_metered\": " + flag(prefs.skip_on_metered) + ",\n";
  out += "  \"skipped_version\": " + (prefs.skipped_version ? text(*prefs.skipped_version) : "null") + ",\n";
  out += "  \"auto_install\": " + flag(prefs.auto_install) + ",\n";
  out += "  \"automatic\": " + flag(prefs.automatic) + "\n";
  out += "}";
  return out;
}

os::Status save_prefs(const std::optional<std::filesystem::path>& file, const Prefs& prefs) {
  if (!file) return os::fail("No config directory");
  // Atomic replace: a reader sees the old or the new record, never half of one.
  return os::write_file_atomic(*file, prefs_file_text(prefs));
}

nlohmann::json prefs_to_value(const Prefs& prefs) {
  json value = json::object();
  value["interval_hours"] = prefs.interval_hours;
  value["channel"] = prefs.channel;
  value["skip_on_metered"] = prefs.skip_on_metered;
  value["skipped_version"] = prefs.skipped_version ? json(*prefs.skipped_version) : json(nullptr);
  value["auto_install"] = prefs.auto_install;
  value["automatic"] = prefs.automatic;
  return value;
}

nlohmann::json prefs_json(const std::optional<std::filesystem::path>& file) {
  return prefs_to_value(load_prefs(file));
}

std::chrono::hours update_interval(const Prefs& prefs) {
  std::uint64_t hours = prefs.interval_hours == 0 ? 1 : prefs.interval_hours;
  if (hours > static_cast<std::uint64_t>(MAX_UPDATE_INTERVAL.count())) return MAX_UPDATE_INTERVAL;
  return std::chrono::hours(static_cast<std::chrono::hours::rep>(hours));
}

}  // namespace updates
