#include "tavo-setup/app/system_standin.hpp"

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "platform/json/strict_json.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/program.hpp"
#include "tavo-setup/app/registry.hpp"

namespace tavo_setup {

namespace {

using Json = nlohmann::json;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// reg prints the long name of the root whatever the query used.
std::string long_key(const std::string& key) {
  const std::string l = lower(key);
  if (l.rfind("hkcu\\", 0) == 0) return "HKEY_CURRENT_USER" + key.substr(4);
  if (l.rfind("hklm\\", 0) == 0) return "HKEY_LOCAL_MACHINE" + key.substr(4);
  return key;
}

const Json* find_key(const Json& registry, const std::string& key) {
  if (!registry.is_object()) return nullptr;
  const std::string want = lower(long_key(key));
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (lower(long_key(it.key())) == want) return &it.value();
  }
  return nullptr;
}

std::string value_line(const std::string& name, const Json& value) {
  std::string type = "REG_SZ", data;
  if (value.is_object()) {
    type = value.value("type", "REG_SZ");
    data = value.value("data", "");
  } else if (value.is_string()) {
    data = value.get<std::string>();
  } else {
    data = value.dump();
  }
  return "    " + name + "    " + type + "    " + data + "\r\n";
}

// What a code page without these characters makes of the text.
std::string lossy(std::string text, const Json& chars) {
  if (!chars.is_array()) return text;
  for (const auto& c : chars) {
    if (!c.is_string() || c.get<std::string>().empty()) continue;
    const std::string from = c.get<std::string>();
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, from.size(), "?");
    }
  }
  return text;
}

std::uint32_t windows_code(const Json& d, std::uint32_t status) {
  if (auto map = d.find("exit_codes"); map != d.end() && map->is_object()) {
    if (auto it = map->find(std::to_string(status)); it != map->end() && it->is_number_unsigned()) {
      return it->get<std::uint32_t>();
    }
  }
  return status;
}

class StandinProgram final : public RunningProgram {
 public:
  StandinProgram(os::Program program, Json description)
      : program_(std::move(program)), description_(std::move(description)) {}
  std::optional<std::uint32_t> poll_exit() override {
    auto code = program_.try_wait();
    if (!code) return std::nullopt;
    return windows_code(description_, *code);
  }
  void terminate() override { program_.terminate(); }
  os::Result<std::uint32_t, os::OsError> wait() override {
    auto code = program_.wait();
    if (!code) return code.error();
    return windows_code(description_, code.value());
  }

 private:
  os::Program program_;
  Json description_;
};

os::Result<std::unique_ptr<RunningProgram>, os::OsError> start_program(const StartRequest& request,
                                                                      Json description) {
  auto started =
      os::Program::start(os::ProgramOptions{request.program, request.args, request.env_add, false, request.image});
  if (!started) return started.error();
  return std::unique_ptr<RunningProgram>(
      std::make_unique<StandinProgram>(std::move(started.value()), std::move(description)));
}

}  // namespace

StandinSystem::StandinSystem(std::filesystem::path description) : file_(std::move(description)) {}

Json StandinSystem::describe() const {
  auto text = os::read_file(file_);
  if (!text) {
    Json registry;
    registry[std::string(WEBVIEW_CLIENT_KEYS[1]) + std::string(WEBVIEW_CLIENT_ID)] = {{"pv", "standin"}};
    return Json{{"registry", registry}};
  }
  auto d = strict_json::parse(text.value());
  if (!d || !d->is_object()) os::die(file_.string() + ": not a JSON object");
  return std::move(d).value();
}

ProgramOutput StandinSystem::reg(const Json& d, const std::vector<std::string>& args) const {
  ProgramOutput out;
  const Json registry = d.value("registry", Json::object());
  if (args.size() < 2 || args[0] != "query") return ProgramOutput{1, ""};
  const Json* key = find_key(registry, args[1]);
  if (!key || !key->is_object()) return ProgramOutput{1, ""};
  const std::string header = long_key(args[1]);
  if (args.size() == 4 && args[2] == "/v") {
    for (auto it = key->begin(); it != key->end(); ++it) {
      if (lower(it.key()) == lower(args[3])) {
        return ProgramOutput{0, "\r\n" + header + "\r\n" + lossy(value_line(it.key(), *it), d.value("reg_lossy", Json())) + "\r\n"};
      }
    }
    return ProgramOutput{1, ""};
  }
  out.stdout_bytes = "\r\n" + header + "\r\n";
  for (auto it = key->begin(); it != key->end(); ++it) {
    out.stdout_bytes += lossy(value_line(it.key(), *it), d.value("reg_lossy", Json()));
  }
  out.stdout_bytes += "\r\n";
  // Subkeys are listed by their full path.
  const std::string prefix = lower(header) + "\\";
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    const std::string full = long_key(it.key());
    if (lower(full).rfind(prefix, 0) == 0) out.stdout_bytes += full + "\r\n";
  }
  return out;
}

os::Result<ProgramOutput, os::OsError> StandinSystem::run_system_program(SystemProgram program,
                                                                         const std::vector<std::string>& args) {
  const Json d = describe();
  {
    std::lock_guard lock(mutex_);
    std::string line = program == SystemProgram::Reg ? "reg" : "tasklist";
    for (const auto& a : args) line += " " + a;
    runs_.push_back(line);
  }
  if (program == SystemProgram::Reg) {
    if (d.contains("reg") && d["reg"] == false) return os::os_error(ENOENT);
    return reg(d, args);
  }
  if (d.contains("tasklist") && d["tasklist"].is_null()) return os::os_error(ENOENT);
  std::string text;
  for (const auto& name : d.value("tasklist", Json::array())) {
    if (name.is_string() && lower(name.get<std::string>()) == "tavo.exe") {
      text += name.get<std::string>() + "                     4312 Console                    1     82,104 K\r\n";
    }
  }
  if (text.empty()) text = "INFO: No tasks are running which match the specified criteria.\r\n";
  return ProgramOutput{0, "\r\n" + text};
}

std::optional<std::string> StandinSystem::registry_text(const std::string& key, const std::string& value) {
  const Json registry = describe().value("registry", Json::object());
  const Json* values = find_key(registry, key);
  if (!values || !values->is_object()) return std::nullopt;
  for (auto it = values->begin(); it != values->end(); ++it) {
    if (lower(it.key()) != lower(value)) continue;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) return it->value("data", "");
    return std::nullopt;
  }
  return std::nullopt;
}

os::Result<std::uint64_t, os::OsError> StandinSystem::free_bytes(const std::filesystem::path& path) {
  const Json d = describe();
  if (d.contains("free_bytes")) {
    if (d["free_bytes"].is_number_unsigned()) return d["free_bytes"].get<std::uint64_t>();
    return os::os_error(EIO);
  }
  auto free = os::free_disk_space(path);
  if (!free) return os::OsError{0, free.error().message};
  return free.value();
}

bool StandinSystem::exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool StandinSystem::is_file(const std::filesystem::path& path) { return os::is_regular_file(path); }

os::Result<std::unique_ptr<RunningProgram>, os::OsError> StandinSystem::start(const StartRequest& request) {
  return start_program(request, describe());
}

os::Result<std::unique_ptr<RunningProgram>, os::OsError> StandinSystem::start_elevated(
    const std::filesystem::path& program, const std::string& parameters, const os::HeldFile* image) {
  if (describe().value("elevation", "") == "refuse") return os::OsError{1223, "The operation was canceled by the user."};
  {
    std::lock_guard lock(mutex_);
    elevated_.push_back(program.string() + " " + parameters);
  }
  StartRequest request{program, {}, {}, false, image};
  std::istringstream words(parameters);
  for (std::string w; words >> w;) request.args.push_back(w);
  return start_program(request, describe());
}

os::Result<std::uint32_t, os::OsError> StandinSystem::run_and_wait(const StartRequest& request) {
  auto started = os::Program::start(os::ProgramOptions{request.program, request.args, request.env_add});
  if (!started) return started.error();
  auto code = started->wait();
  if (!code) return code.error();
  return windows_code(describe(), code.value());
}

std::filesystem::path StandinSystem::temp_dir() {
  const Json d = describe();
  if (d.contains("temp") && d["temp"].is_string()) return d["temp"].get<std::string>();
  return os::temp_dir();
}

std::optional<std::string> StandinSystem::get_env(const std::string& name) {
  const Json d = describe();
  if (auto env = d.find("env"); env != d.end() && env->is_object() && env->contains(name)) {
    const Json& v = env->at(name);
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
  }
  return os::get_env(name);
}

std::int64_t StandinSystem::process_id() { return os::current_pid(); }

os::Status StandinSystem::set_border_colour(shell::Window&, std::uint32_t colorref) {
  if (describe().value("border_colour", "") == "unsupported") return os::fail("The parameter is incorrect.");
  std::lock_guard lock(mutex_);
  border_ = colorref;
  return {};
}

void StandinSystem::show_error(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::lock_guard lock(mutex_);
  errors_.push_back(title + ": " + text);
}

std::vector<std::string> StandinSystem::elevated_starts() const {
  std::lock_guard lock(mutex_);
  return elevated_;
}

std::vector<std::string> StandinSystem::shown_errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::optional<std::uint32_t> StandinSystem::border_colour() const {
  std::lock_guard lock(mutex_);
  return border_;
}

std::vector<std::string> StandinSystem::system_program_runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::shared_ptr<SetupSystem> make_system() {
  return std::make_shared<StandinSystem>(os::executable_path().parent_path() / STANDIN_FILE);
}

}  // namespace tavo_setup
