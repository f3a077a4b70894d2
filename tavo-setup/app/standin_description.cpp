#include "tavo-setup/app/standin_description.hpp"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/json/strict_json.hpp"
#include "platform/os/display_text.hpp"

namespace tavo_setup {

namespace {

using Json = nlohmann::json;
using Path = std::vector<std::string>;

std::string what_it_is(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return "a text";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::null: return "null";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return os::display_text(value.dump());  // a number: its value says more than its type
  }
}

class Reader {
 public:
  explicit Reader(StandinDescription& out) : out_(out) {}

  void fault(const Path& path, const std::string& want, const Json& got) { fault(path, want + ", not " + what_it_is(got)); }

  void fault(const Path& path, const std::string& rule) {
    std::string where;
    for (const auto& part : path) where += (where.empty() ? "\"" : " \u2192 \"") + os::display_text(part) + "\"";
    out_.faults.push_back(where + " must be " + rule + "; it is left out");
  }

  std::optional<std::string> text(const Json& value, const Path& path) {
    if (value.is_string()) return value.get<std::string>();
    fault(path, "a text", value);
    return std::nullopt;
  }

  std::optional<std::uint64_t> whole_number(const Json& value, const Path& path, std::uint64_t max) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) return value.get<std::uint64_t>();
    fault(path, "a whole number from 0 to " + std::to_string(max), value);
    return std::nullopt;
  }

  std::optional<bool> flag(const Json& value, const Path& path) {
    if (value.is_boolean()) return value.get<bool>();
    fault(path, "true or false", value);
    return std::nullopt;
  }

  const Json* object(const Json& value, const Path& path) {
    if (value.is_object()) return &value;
    fault(path, "an object", value);
    return nullptr;
  }

  std::optional<std::vector<std::string>> texts(const Json& value, const Path& path) {
    if (!value.is_array()) {
      fault(path, "a list of texts", value);
      return std::nullopt;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      Path at = path;
      at.push_back(std::to_string(i));
      if (auto t = text(value[i], at)) out.push_back(std::move(*t));
    }
    return out;
  }

  void registry(const Json& value) {
    const Json* keys = object(value, {"registry"});
    if (!keys) return;
    for (const auto& [path, values] : keys->items()) {
      const Json* members = object(values, {"registry", path});
      if (!members) continue;
      StandinKey key{path, {}};
      for (const auto& [name, v] : members->items()) {
        if (auto read = registry_value(name, v, {"registry", path, name})) key.values.push_back(std::move(*read));
      }
      out_.registry.push_back(std::move(key));
    }
  }

  void exit_codes(const Json& value) {
    const Json* codes = object(value, {"exit_codes"});
    if (!codes) return;
    constexpr auto MAX = std::numeric_limits<std::uint32_t>::max();
    for (const auto& [status_text, code] : codes->items()) {
      const Path at{"exit_codes", status_text};
      std::uint32_t status = 0;
      const auto [end, ec] = std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);
      // Looked up by the status written in decimal, so only that spelling can ever match.
      if (ec != std::errc() || end != status_text.data() + status_text.size() || std::to_string(status) != status_text) {
        fault(at, "named by an exit status from 0 to " + std::to_string(MAX) + " in decimal");
        continue;
      }
      if (auto windows = whole_number(code, at, MAX)) out_.exit_codes[status] = static_cast<std::uint32_t>(*windows);
    }
  }

  void env(const Json& value) {
    const Json* vars = object(value, {"env"});
    if (!vars) return;
    for (const auto& [name, v] : vars->items()) {
      if (v.is_null()) out_.env[name] = std::nullopt;
      else if (auto t = text(v, {"env", name})) out_.env[name] = std::move(*t);
    }
  }

 private:
  std::optional<StandinValue> registry_value(const std::string& name, const Json& v, const Path& path) {
    StandinValue out{name, "REG_SZ", ""};
    if (v.is_string()) {
      out.data = v.get<std::string>();
    } else if (v.is_number() || v.is_boolean()) {
      out.data = v.dump();  // a number stands for its decimal text
    } else if (v.is_object()) {
      if (auto it = v.find("type"); it != v.end()) {
        auto type = text(*it, with(path, "type"));
        if (!type) return std::nullopt;
        out.type = std::move(*type);
      }
      if (auto it = v.find("data"); it != v.end()) {
        auto data = text(*it, with(path, "data"));
        if (!data) return std::nullopt;
        out.data = std::move(*data);
      }
    } else {
      fault(path, "a text or an object with \"type\" and \"data\"", v);
      return std::nullopt;
    }
    return out;
  }

  static Path with(Path path, std::string part) {
    path.push_back(std::move(part));
    return path;
  }

  StandinDescription& out_;
};

}  // namespace

StandinDescription read_standin_description(std::string_view text) {
  StandinDescription d;
  auto parsed = strict_json::parse(text);
  if (!parsed || !parsed->is_object()) {
    d.faults.push_back("the description is not a JSON object (" +
                       (parsed ? std::string("it is ") + parsed->type_name() : parsed.error().message) +
                       "); it is read as an empty one");
    return d;
  }
  Reader read(d);
  const Json& doc = *parsed;
  for (const auto& [member, value] : doc.items()) {
    if (member == "registry") {
      read.registry(value);
    } else if (member == "reg_lossy") {
      if (auto chars = read.texts(value, {member})) {
        for (auto& c : *chars)
          if (!c.empty()) d.reg_lossy.push_back(std::move(c));
      }
    } else if (member == "reg") {
      if (auto starts = read.flag(value, {member})) d.reg_starts = *starts;
    } else if (member == "tasklist") {
      if (value.is_null()) d.tasklist = std::nullopt;
      else if (auto names = read.texts(value, {member})) d.tasklist = std::move(*names);
    } else if (member == "free_bytes") {
      if (value.is_null()) d.free_bytes = std::optional<std::uint64_t>{};
      else if (auto n = read.whole_number(value, {member}, std::numeric_limits<std::uint64_t>::max()))
        d.free_bytes = std::optional<std::uint64_t>{*n};
    } else if (member == "elevation") {
      if (auto t = read.text(value, {member})) d.refuse_elevation = *t == "refuse";
    } else if (member == "env") {
      read.env(value);
    } else if (member == "temp") {
      if (auto t = read.text(value, {member})) d.temp = std::filesystem::path(*t);
    } else if (member == "border_colour") {
      if (auto t = read.text(value, {member})) d.border_unsupported = *t == "unsupported";
    } else if (member == "exit_codes") {
      read.exit_codes(value);
    }
    // Other members belong to whoever wrote them (the test installer's orders, say).
  }
  return d;
}

}  // namespace tavo_setup
