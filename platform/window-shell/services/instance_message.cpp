#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/json/strict_json.hpp"
#include "platform/window-shell/services/instance_channel.hpp"
#include "platform/window-shell/services/single_instance.hpp"

namespace shell {

void log_instance_refusal(const std::string& text) {
  std::fprintf(stderr, "single instance: %s\n", text.c_str());
  std::fflush(stderr);
}

os::Result<bool> send_instance_message(const SecondStart& self, const AllWriter& write, const ExactReader& read,
                                       std::chrono::milliseconds timeout) {
  const auto timed_out = [timeout] {
    return os::fail("the running instance did not answer within " + std::to_string(timeout.count()) + " ms");
  };
  const std::string message = encode_instance_message(self);
  if (message.size() - 4 > MAX_INSTANCE_MESSAGE) {
    return os::fail("the arguments are too long to hand to the running instance");
  }
  std::string error;
  switch (write(message, error)) {
    case ReadEnd::Done: break;
    case ReadEnd::TimedOut: return timed_out();
    case ReadEnd::Incomplete: return false;
    case ReadEnd::Failed: return os::fail("handing the start to the running instance: " + error);
  }
  char answer = 0;
  switch (read(&answer, 1)) {
    case ReadEnd::Done: break;
    case ReadEnd::TimedOut: return timed_out();
    case ReadEnd::Incomplete: return false;
    case ReadEnd::Failed: return os::fail("the running instance refused this start");
  }
  if (answer == INSTANCE_ACK) return true;
  if (answer == INSTANCE_FULL) {
    return os::fail("the running instance has too many starts waiting; this one was not handed over");
  }
  return os::fail("the running instance refused this start");
}

os::Error ending_error(const SingleInstanceOptions& options) {
  const auto waited = std::max(options.takeover_timeout, options.handover_timeout);
  return os::fail("the running instance is ending and did not give up its channel within " +
                  std::to_string(waited.count()) + " ms");
}

std::optional<char> instance_answer(Reception reception) {
  switch (reception) {
    case Reception::Taken: return INSTANCE_ACK;
    case Reception::Full: return INSTANCE_FULL;
    case Reception::Declined: break;
  }
  return std::nullopt;
}

std::optional<SecondStart> read_instance_message(const ExactReader& read) {
  auto refuse_read = [](ReadEnd end) {
    log_instance_refusal("refused a message: " + std::string(end == ReadEnd::TimedOut ? "timed out" : "incomplete"));
    return std::nullopt;
  };
  unsigned char header[4];
  if (const ReadEnd end = read(reinterpret_cast<char*>(header), 4); end != ReadEnd::Done) return refuse_read(end);
  const std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                             (std::uint64_t{header[2]} << 8) | std::uint64_t{header[3]};
  if (size > MAX_INSTANCE_MESSAGE) {
    log_instance_refusal("refused a message of " + std::to_string(size) + " bytes (the limit is " +
                         std::to_string(MAX_INSTANCE_MESSAGE) + ")");
    return std::nullopt;
  }
  std::string body(static_cast<std::size_t>(size), '\0');
  if (const ReadEnd end = read(body.data(), body.size()); end != ReadEnd::Done) return refuse_read(end);
  auto start = decode_instance_message(body);
  if (!start) {
    log_instance_refusal("refused a message: " + start.error().message);
    return std::nullopt;
  }
  return std::move(*start);
}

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
