/*
 * Answers setup's questions about Windows from a description file, while programs it is asked to
 * start run as real processes. Nearly every answer begins with describe(), which parses the file
 * anew, so an edit takes effect at the next call. The answer is then looked up in that private
 * copy, with find_key serving both registry routes and windows_code mapping exit statuses. mutex_
 * guards only the records kept for later inspection. describe() takes that non-recursive mutex
 * itself, so no caller may hold it when calling describe().
 */
#include "tavo-setup/app/system_standin.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "platform/os/display_text.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/program.hpp"
#include "platform/os/utf8.hpp"
#include "tavo-setup/app/registry.hpp"

namespace tavo_setup {

namespace {

// Folds ASCII letters only. The bytes of a multi-byte UTF-8 character lie outside A to Z and pass
// unchanged, so "É" and "é" still differ.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// reg prints the long name of the root whatever the query used.
std::string long_key(const std::string& key) {
  const std::string l = lower(key);
  // substr(4) keeps the backslash: "hkcu\Software" becomes "HKEY_CURRENT_USER\Software". The rest
  // of the key keeps its case, and a key with any other root comes back as it was.
  if (l.rfind("hkcu\\", 0) == 0) return "HKEY_CURRENT_USER" + key.substr(4);
  if (l.rfind("hklm\\", 0) == 0) return "HKEY_LOCAL_MACHINE" + key.substr(4);
  return key;
}

const StandinKey* find_key(const StandinDescription& d, const std::string& key) {
  // Both sides get the long root and are then lowered, so a short query finds a key described in
  // long form. The first match wins, and the returned pointer is valid only as long as d.
  const std::string want = lower(long_key(key));
  for (const auto& k : d.registry) {
    if (lower(long_key(k.path)) == want) return &k;
  }
  return nullptr;
}

std::string value_line(const StandinValue& value) {
  return "    " + value.name + "    " + value.type + "    " + value.data + "\r\n";
}

// What a code page without these characters makes of the text.
std::string lossy(std::string text, const std::vector<std::string>& chars) {
  for (const auto& from : chars) {
    // Searching on from at + 1 steps past the one-byte "?" just written, so a replacement is not
    // matched again. A character of several bytes shrinks to a single "?".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, from.size(), "?");
    }
  }
  return text;
}

std::uint32_t windows_code(const StandinDescription& d, std::uint32_t status) {
  auto it = d.exit_codes.find(status);
  return it == d.exit_codes.end() ? status : it->second;
}

// Keeps the description as it was at the start, so later edits to the exit code table do not reach
// a program that is already running.
class StandinProgram final : public RunningProgram {
 public:
  StandinProgram(os::Program program, StandinDescription description)
      : program_(std::move(program)), description_(std::move(description)) {}
  std::optional<std::uint32_t> poll_exit() override {
    auto code = program_.try_wait();
    // No code means the program is still running, which must stay distinct from an exit status of
    // 0.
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
  StandinDescription description_;
};

os::Result<std::unique_ptr<RunningProgram>, os::OsError> start_program(const StartRequest& request,
                                                                      StandinDescription description) {
  auto started =
      os::Program::start(os::ProgramOptions{request.program, request.args, request.env_add, false, request.image});
  if (!started) return started.error();
  return std::unique_ptr<RunningProgram>(
      std::make_unique<StandinProgram>(std::move(started.value()), std::move(description)));
}

}  // namespace

StandinSystem::StandinSystem(std::filesystem::path description) : file_(std::move(description)) {}

StandinDescription StandinSystem::describe() const {
  auto text = os::read_file(file_);
  if (!text) {
    // Without a readable file, the registry holds just one value, "pv" under the web view client
    // key. This is not recorded as a fault.
    StandinDescription d;
    d.registry.push_back(StandinKey{std::string(WEBVIEW_CLIENT_KEYS[1]) + std::string(WEBVIEW_CLIENT_ID),
                                    {StandinValue{"pv", "REG_SZ", "standin"}}});
    return d;
  }
  StandinDescription d = read_standin_description(text.value());
  // Read afresh on every question: each fault is told once, not at every poll.
  std::lock_guard lock(mutex_);
  for (const auto& fault : d.faults) {
    // Faults are compared by their whole text and never removed, so one that is mended and then
    // returns is not printed again.
    if (std::find(faults_.begin(), faults_.end(), fault) != faults_.end()) continue;
    faults_.push_back(fault);
    std::fprintf(stderr, "TavoSetup: %s: %s\n", os::display_text(os::path_to_utf8(file_), os::DISPLAY_PATH_LIMIT).c_str(),
                 fault.c_str());
    std::fflush(stderr);
  }
  return d;
}

// Understands "query KEY" and "query KEY /v NAME"; other trailing arguments are ignored and give
// the full listing. A missing key or value is exit code 1 with no output, not an OsError, because
// reg itself did run.
ProgramOutput StandinSystem::reg(const StandinDescription& d, const std::vector<std::string>& args) const {
  ProgramOutput out;
  if (args.size() < 2 || args[0] != "query") return ProgramOutput{1, ""};
  const StandinKey* key = find_key(d, args[1]);
  if (!key) return ProgramOutput{1, ""};
  const std::string header = long_key(args[1]);
  if (args.size() == 4 && args[2] == "/v") {
    for (const auto& value : key->values) {
      if (lower(value.name) == lower(args[3])) {
        return ProgramOutput{0, "\r\n" + header + "\r\n" + lossy(value_line(value), d.reg_lossy) + "\r\n"};
      }
    }
    return ProgramOutput{1, ""};
  }
  out.stdout_bytes = "\r\n" + header + "\r\n";
  // Only value lines go through lossy; the header and the subkey paths keep their characters.
  for (const auto& value : key->values) out.stdout_bytes += lossy(value_line(value), d.reg_lossy);
  out.stdout_bytes += "\r\n";
  // Subkeys are listed by their full path.
  const std::string prefix = lower(header) + "\\";
  // The prefix ends in a backslash, so a query for HKCU\A lists HKCU\A\B but neither HKCU\AB nor
  // HKCU\A itself.
  for (const auto& k : d.registry) {
    const std::string full = long_key(k.path);
    if (lower(full).rfind(prefix, 0) == 0) out.stdout_bytes += full + "\r\n";
  }
  return out;
}

os::Result<ProgramOutput, os::OsError> StandinSystem::run_system_program(SystemProgram program,
                                                                         const std::vector<std::string>& args) {
  const StandinDescription d = describe();
  {
    std::lock_guard lock(mutex_);
    std::string line = program == SystemProgram::Reg ? "reg" : "tasklist";
    for (const auto& a : args) line += " " + a;
    // Recorded before the checks below, so a run that is then refused with ENOENT is listed too.
    runs_.push_back(line);
  }
  if (program == SystemProgram::Reg) {
    if (!d.reg_starts) return os::os_error(ENOENT);
    return reg(d, args);
  }
  if (!d.tasklist) return os::os_error(ENOENT);
  std::string text;
  for (const auto& name : *d.tasklist) {
    // The arguments are recorded but not interpreted: only tavo.exe gets a row, in any case, and a
    // name listed twice gets two.
    if (lower(name) == "tavo.exe") {
      text += name + "                     4312 Console                    1     82,104 K\r\n";
    }
  }
  // The exit code is 0 with or without a match, so callers must read the text to tell them apart.
  if (text.empty()) text = "INFO: No tasks are running which match the specified criteria.\r\n";
  return ProgramOutput{0, "\r\n" + text};
}

// Reads the value directly, so neither reg_lossy nor reg_starts affects it. A missing key and a
// missing value both give nullopt.
std::optional<std::string> StandinSystem::registry_text(const std::string& key, const std::string& value) {
  const StandinDescription d = describe();
  const StandinKey* values = find_key(d, key);
  if (!values) return std::nullopt;
  for (const auto& v : values->values) {
    if (lower(v.name) == lower(value)) return v.data;
  }
  return std::nullopt;
}

os::Result<std::uint64_t, os::OsError> StandinSystem::free_bytes(const std::filesystem::path& path) {
  const StandinDescription d = describe();
  // The outer optional says whether the description decides the answer, the inner one whether it
  // gives a number or a failure.
  if (d.free_bytes) {
    if (*d.free_bytes) return **d.free_bytes;
    return os::os_error(EIO);
  }
  auto free = os::free_disk_space(path);
  if (!free) return os::OsError{0, free.error().message};
  return free.value();
}

bool StandinSystem::exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as absent.
  return std::filesystem::exists(path, ec);
}

bool StandinSystem::is_file(const std::filesystem::path& path) { return os::is_regular_file(path); }

os::Result<std::unique_ptr<RunningProgram>, os::OsError> StandinSystem::start(const StartRequest& request) {
  return start_program(request, describe());
}

os::Result<std::unique_ptr<RunningProgram>, os::OsError> StandinSystem::start_elevated(
    const std::filesystem::path& program, const std::string& parameters, const os::HeldFile* image) {
  const StandinDescription d = describe();
  // 1223 is the Windows code for a cancelled operation. Returning here keeps a declined prompt out
  // of elevated_, whereas a start that fails later is still listed.
  if (d.refuse_elevation) return os::OsError{1223, "The operation was canceled by the user."};
  {
    std::lock_guard lock(mutex_);
    elevated_.push_back(program.string() + " " + parameters);
  }
  StartRequest request{program, {}, {}, false, image};
  std::istringstream words(parameters);
  // Splits at runs of whitespace without regard to quotes, so no single argument can contain a
  // space.
  for (std::string w; words >> w;) request.args.push_back(w);
  return start_program(request, d);
}

os::Result<std::uint32_t, os::OsError> StandinSystem::run_and_wait(const StartRequest& request) {
  auto started = os::Program::start(os::ProgramOptions{request.program, request.args, request.env_add});
  if (!started) return started.error();
  auto code = started->wait();
  if (!code) return code.error();
  // The description is read after the program has ended, so exit codes changed during the run
  // apply here, unlike in StandinProgram.
  return windows_code(describe(), code.value());
}

std::filesystem::path StandinSystem::temp_dir() {
  const StandinDescription d = describe();
  if (d.temp) return *d.temp;
  return os::temp_dir();
}

std::optional<std::string> StandinSystem::get_env(const std::string& name) {
  const StandinDescription d = describe();
  // A listed variable ends the lookup even when its entry is empty; that is how a real variable is
  // hidden.
  if (auto it = d.env.find(name); it != d.env.end()) return it->second;
  return os::get_env(name);
}

std::int64_t StandinSystem::process_id() { return os::current_pid(); }

os::Status StandinSystem::set_border_colour(shell::Window&, std::uint32_t colorref) {
  // A refused call leaves border_ at the last colour that was accepted.
  if (describe().border_unsupported) return os::fail("The parameter is incorrect.");
  std::lock_guard lock(mutex_);
  border_ = colorref;
  return {};
}

std::optional<std::string> StandinSystem::notice() {
  if (os::is_regular_file(file_)) return std::nullopt;
  return "There is no description of a simulated Windows beside TavoSetup (" + file_.filename().string() +
         "). Put one there to try the wizard on this system; the README says how.";
}

void StandinSystem::show_error(const std::string& title, const std::string& message) {
  // A path or the system's text inside may hold anything.
  const std::string text = os::display_text(message, os::DISPLAY_PATH_LIMIT);
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::lock_guard lock(mutex_);
  // Stores the text as displayed, which can differ from the message passed in.
  errors_.push_back(title + ": " + text);
}

// Returns a copy made under the lock, so the caller can go through it while other threads add
// entries. The accessors below do the same.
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

std::vector<std::string> StandinSystem::description_faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

std::vector<std::string> StandinSystem::system_program_runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::shared_ptr<SetupSystem> make_system() {
  // Looks beside the executable, not in the current directory. system_win32.cpp defines the same
  // function, so a build can link only one of the two.
  return std::make_shared<StandinSystem>(os::executable_path().parent_path() / STANDIN_FILE);
}

}  // namespace tavo_setup
