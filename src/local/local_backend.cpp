#include "src/local/local_backend.hpp"

#include <system_error>
#include <thread>

#include "platform/os/display_text.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/random.hpp"
#include "platform/os/utf8.hpp"
#include "src/local/child_output.hpp"

namespace tavo {
namespace {

#ifdef _WIN32
constexpr const char* BACKEND_FILE = "tavo-local.exe";
#else
constexpr const char* BACKEND_FILE = "tavo-local";
#endif

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Environment names compare as Windows compares them, without letter case.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// An ordered list of edits in which a later edit of a name replaces an earlier one.
class EnvEdits {
 public:
  void set(std::string name, std::string value) { put(std::move(name), std::move(value)); }
  void remove(std::string name) { put(std::move(name), std::nullopt); }

  EnvChanges changes() const {
    EnvChanges out;
    for (const auto& [name, value] : edits_) {
      if (value) out.set.emplace_back(name, *value);
      else out.remove.push_back(name);
    }
    return out;
  }

 private:
  void put(std::string name, std::optional<std::string> value) {
    std::erase_if(edits_, [&](const auto& edit) { return same_name(edit.first, name); });
    edits_.emplace_back(std::move(name), std::move(value));
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> edits_;
};

std::string replace_all(std::string text, const std::string& what, std::string_view with) {
  if (what.empty()) return text;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
  return text;
}

// The OS layer names the path in front of its reason; our messages name it already.
std::string os_reason(const std::string& message, const std::filesystem::path& path) {
  std::string prefix = os::path_to_utf8(path) + ": ";
  if (message.compare(0, prefix.size(), prefix) == 0) return os::display_text(message.substr(prefix.size()));
  return os::display_text(message);
}

// The program's path comes from the environment; a file name can hold any character.
std::string shown_path(const std::filesystem::path& path) {
  return os::display_text(os::path_to_utf8(path), os::DISPLAY_PATH_LIMIT);
}

constexpr std::string_view BAD_READY_LINE = "Bad ready line: ";

// The backend could echo its environment: the token is masked first, so that
// cutting a long line can't leave part of it behind.
std::string shown_message(const std::string& message, const std::string& token) {
  std::string masked = replace_all(message, token, "\u2026");
  if (masked.compare(0, BAD_READY_LINE.size(), BAD_READY_LINE) != 0) return masked;
  return std::string(BAD_READY_LINE) + shown_line(std::string_view(masked).substr(BAD_READY_LINE.size()));
}

}  // namespace

LocalBackend::~LocalBackend() { stop_local_backend(*this); }

std::optional<std::filesystem::path> find_backend_program(const os::AppFolders& folders) {
  std::error_code ec;
  if (auto named = os::get_env(std::string(BACKEND_PROGRAM_VAR));
      named && !named->empty() && os::is_valid_utf8(*named)) {
    // UTF-8 text: the ANSI conversion of std::filesystem::path would mangle it on Windows.
    const std::filesystem::path path = os::path_from_utf8(*named);
    // A folder counts too: the start then fails with the OS's reason.
    if (std::filesystem::exists(path, ec)) return path;
  }
  if (folders.resource.empty()) return std::nullopt;
  auto bundled = folders.resource / "binaries" / "tavo-local" / BACKEND_FILE;
  if (std::filesystem::exists(bundled, ec)) return bundled;
  return std::nullopt;
}

std::string new_token() { return os::random_hex(32, "OS randomness"); }

std::filesystem::path local_data_folder(const os::AppFolders& folders) {
  return folders.local_data / std::string(LOCAL_DATA_FOLDER);
}

EnvChanges backend_environment(std::int64_t parent_pid, const std::string& token,
                               const std::filesystem::path& data_folder, const EnvPairs& extra,
                               bool safe_mode) {
  EnvEdits edits;
  edits.set("TAVO_LOCAL_MODE", "1");
  edits.set("TAVO_PARENT_PID", std::to_string(parent_pid));
  edits.set("TAVO_LOCAL_TOKEN", token);
  edits.set("TAVO_DB_PATH", os::path_to_utf8(data_folder / "tavo.db"));
  edits.set("TAVO_FILES_DIR", os::path_to_utf8(data_folder / "files"));
  edits.set("TAVO_WORKSPACES_DIR", os::path_to_utf8(data_folder / "workspaces"));
  edits.set("TAVO_LOCAL_PORT", "0");
  for (const auto& [name, value] : extra) edits.set(name, value);
  edits.remove("TAVO_SUPABASE_URL");
  edits.remove("OPENROUTER_API_KEY");
  // Outside safe mode an inherited value passes through untouched.
  if (safe_mode) edits.set("TAVO_SAFE_MODE", "1");
  return edits.changes();
}

void read_ready_line(std::unique_ptr<os::InputPipe> pipe, OneShotPtr<os::Result<std::uint16_t>> sender) {
  std::optional<os::Result<std::uint16_t>> answer;
  while (auto line = read_output_line(*pipe)) {
    ReadyLine ready = parse_ready_line(*line);
    if (ready.kind == ReadyLine::Port) {
      answer = os::Result<std::uint16_t>(ready.port);
      break;
    }
    if (ready.kind == ReadyLine::Bad) {
      // Whole: the starter masks the token before it shortens the line.
      answer = os::Result<std::uint16_t>(os::fail(std::string(BAD_READY_LINE) + *line));
      break;
    }
  }
  if (!answer) answer = os::Result<std::uint16_t>(os::fail("The local backend stopped before it was ready."));
  // Closed before the answer goes out: from here the backend's writes fail.
  pipe->close();
  pipe.reset();
  sender->send(std::move(*answer));
  sender->close();
}

os::Result<std::unique_ptr<LocalBackend>> start_local_backend(const LocalContext& context,
                                                              const EnvPairs& extra) {
  auto program = find_backend_program(context.folders);
  if (!program) return os::fail("Local Mode isn't included in this build of Tavo.");
  if (context.folders.local_data.empty()) {
    return os::fail("No local data folder: the per-user data folder is unknown");
  }
  auto data_folder = local_data_folder(context.folders);
  if (auto made = os::create_directories(data_folder); !made) {
    return os::fail("Can't create " + shown_path(data_folder) + ": " +
                    os_reason(made.error().message, data_folder));
  }

  auto backend = std::make_unique<LocalBackend>();
  backend->token = new_token();

  os::ProcessOptions options;
  options.program = *program;
  options.working_dir = data_folder;
  auto env = backend_environment(os::current_pid(), backend->token, data_folder, extra, context.safe_mode);
  options.env_add = std::move(env.set);
  options.env_remove = std::move(env.remove);
  options.stdin_mode = os::StdinMode::Null;
  options.capture_stdout = true;
  // Not even a crash of Tavo may leave the backend running (it is started on
  // the main thread, which lives as long as Tavo).
  options.end_with_parent = true;

  auto started = os::Child::start(options);
  if (!started) {
    return os::fail("Couldn't start the local backend (" + shown_path(*program) + "): " +
                    os_reason(started.error().message, *program));
  }
  os::Child child = std::move(started).value();
  auto pipe = child.take_stdout();
  if (!pipe) {
    child.kill_and_wait();
    return os::fail("The local backend gave no output.");
  }

  auto channel = std::make_shared<OneShot<os::Result<std::uint16_t>>>();
  watch_channel(context, *channel);
  try {
    std::thread(read_ready_line, std::move(pipe), channel).detach();
  } catch (const std::system_error&) {
    os::die("Can't start a thread for the local backend's output");
  }

  bool abandoned = false;
  auto answer = wait_for_answer(context, *channel, abandoned);
  if (abandoned) {
    child.kill_and_wait();
    return os::fail(std::string(START_ABANDONED));
  }
  if (!answer) {
    child.kill_and_wait();
    return os::fail("The local backend took too long to start.");
  }
  if (!answer->ok()) {
    child.kill_and_wait();
    return os::fail(shown_message(answer->error().message, backend->token));
  }
  backend->port = answer->value();
  backend->child = std::move(child);
  return backend;
}

void stop_child_slot(std::mutex& mutex, std::optional<os::Child>& slot) {
  std::lock_guard lock(mutex);
  if (!slot) return;
  os::Child child = std::move(*slot);
  slot.reset();
  child.close_stdin();
  child.kill_and_wait();
}

void stop_local_backend(LocalBackend& backend) { stop_child_slot(backend.child_mutex, backend.child); }

}  // namespace tavo
