#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/json/strict_json.hpp"
#include "platform/window-shell/services/single_instance.hpp"

namespace shell {

std::string encode_instance_message(const SecondStart& start) {
  nlohmann::json body = {{"args", start.args}, {"cwd", start.working_dir}};
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto size = static_cast<std::uint32_t>(text.size());
  std::string out;
  out.reserve(4 + text.size());
  out.push_back(static_cast<char>((size >> 24) & 0xff));
  out.push_back(static_cast<char>((size >> 16) & 0xff));
  out.push_back(static_cast<char>((size >> 8) & 0xff));
  out.push_back(static_cast<char>(size & 0xff));
  out += text;
  return out;
}

os::Result<SecondStart> decode_instance_message(std::string_view body) {
  if (body.size() > MAX_INSTANCE_MESSAGE) return os::fail("message too large");
  const auto parsed = strict_json::parse(body);
  if (!parsed || !parsed->is_object()) return os::fail("message is not a JSON object");
  const auto& json = *parsed;
  if (json.size() != 2 || !json.contains("args") || !json.contains("cwd")) {
    return os::fail("message must hold exactly \"args\" and \"cwd\"");
  }
  const auto& args = json["args"];
  const auto& cwd = json["cwd"];
  if (!args.is_array() || args.empty()) return os::fail("\"args\" must be a non-empty array of texts");
  if (!cwd.is_string()) return os::fail("\"cwd\" must be a text");
  SecondStart start;
  start.args.reserve(args.size());
  for (const auto& arg : args) {
    if (!arg.is_string()) return os::fail("\"args\" must be a non-empty array of texts");
    start.args.push_back(arg.get<std::string>());
  }
  start.working_dir = cwd.get<std::string>();
  return start;
}

bool is_valid_instance_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > 100 || identifier == "." || identifier == "..") return false;
  for (const char c : identifier) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace shell
