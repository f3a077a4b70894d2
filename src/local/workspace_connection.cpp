#include "src/local/workspace_connection.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/json/strict_json.hpp"
#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/utf8.hpp"
#include "src/local/child_output.hpp"

namespace tavo {
namespace {

using nlohmann::json;

constexpr const char* CONNECTION_FAILED =
    "Workspace connection failed. Check the paired node, Access token and active folder grants.";

void kill_node(os::Child& node, LocalBackend& backend) {
  node.close_stdin();
  node.kill_and_wait();
  stop_local_backend(backend);
}

}  // namespace

WorkspaceConnection::~WorkspaceConnection() {
  stop_workspace_node(*this);
  if (backend) stop_local_backend(*backend);
}

WorkspaceConfigArg workspace_config_from_args(const std::vector<std::string>& args) {
  WorkspaceConfigArg out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--workspace-config") continue;
    if (out.path) return {std::nullopt, "Only one workspace connection is allowed per launch."};
    if (i + 1 >= args.size()) return {std::nullopt, "Choose a workspace connection file."};
    const std::filesystem::path path = os::path_from_utf8(args[++i]);
    if (!path.is_absolute() || !os::is_regular_file(path)) {
      return {std::nullopt, "Workspace connection file must be an existing absolute path."};
    }
    out.path = path;
  }
  return out;
}

std::optional<std::filesystem::path> default_connection_file(const os::AppFolders& folders) {
  if (folders.local_data.empty()) return std::nullopt;
  auto path = local_data_folder(folders) / std::string(CONNECTION_FILE);
  if (!os::is_regular_file(path)) return std::nullopt;
  return path;
}

std::optional<TerminalAccess> terminal_access_from_file(std::string_view bytes) {
  // A file with a byte-order mark is not a connection file: no terminal access.
  auto parsed = strict_json::parse(bytes, nullptr, strict_json::Bom::Refuse);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& doc = *parsed;
  auto name_space = doc.find("terminal_namespace");
  auto grants = doc.find("terminal_grants");
  if (name_space == doc.end() || !name_space->is_string()) return std::nullopt;
  if (grants == doc.end() || !grants->is_array()) return std::nullopt;
  TerminalAccess access{name_space->get<std::string>(), {}};
  bool any = false;
  for (const auto& grant : *grants) {
    if (!grant.is_string()) continue;
    if (any) access.grants += ',';
    access.grants += grant.get_ref<const std::string&>();
    any = true;
  }
  if (!any) return std::nullopt;
  return access;
}

std::string workspace_launch_line(const std::optional<std::string>& shell_token, const std::string& token,
                                  std::uint16_t port) {
  // nlohmann keeps keys sorted, which is the order the node expects.
  json line = {
      {"shell_token", shell_token ? json(*shell_token) : json(nullptr)},
      {"token", token},
      {"url", "http://127.0.0.1:" + std::to_string(port)},
  };
  return line.dump() + "\n";
}

void read_workspace_output(std::unique_ptr<os::InputPipe> pipe, OneShotPtr<bool> sender) {
  while (auto line = read_output_line(*pipe)) {
    NodeLine kind = classify_node_line(*line);
    if (kind == NodeLine::Ready) {
      sender->send(true);
    } else if (kind == NodeLine::Changed) {
      std::fputs("Workspace connection changed; check Settings > Compute.\n", stderr);
      std::fflush(stderr);
    } else if (kind == NodeLine::Error) {
      break;
    }
  }
  pipe->close();
  pipe.reset();
  sender->send(false);
  sender->close();
}

os::Status pass_launch_line(os::Child& node, std::string_view line) {
  if (!node.has_stdin()) return os::fail("Workspace connection has no input.");
  if (!node.write_stdin(line)) {
    node.close_stdin();
    return os::fail("Could not pass workspace launch credentials.");
  }
  node.close_stdin();
  return {};
}

os::Result<std::unique_ptr<WorkspaceConnection>> start_workspace_connection(
    const LocalContext& context, const std::filesystem::path& config_path) {
  std::optional<std::string> shell_token;
  EnvPairs extra;
  if (auto bytes = os::read_file(config_path)) {
    if (auto access = terminal_access_from_file(*bytes)) {
      shell_token = new_token();
      extra = {{"TAVO_TERMINAL_ATTACH_NAMESPACE", access->name_space},
               {"TAVO_TERMINAL_ATTACH_GRANTS", access->grants},
               {"TAVO_TERMINAL_SHELL_TOKEN", *shell_token}};
    }
  }

  auto started_backend = start_local_backend(context, extra);
  if (!started_backend) return started_backend.error();
  auto connection = std::make_unique<WorkspaceConnection>();
  connection->backend = std::move(started_backend).value();
  LocalBackend& backend = *connection->backend;

  auto program = find_backend_program(context.folders);
  if (!program) {
    stop_local_backend(backend);
    return os::fail("The workspace backend is not included in this build.");
  }

  os::ProcessOptions options;
  options.program = *program;
  options.args = {"--workspace-node", os::path_to_utf8(config_path)};
  options.env_add = {{"TAVO_PARENT_PID", std::to_string(os::current_pid())}};
  options.stdin_mode = os::StdinMode::Pipe;
  options.capture_stdout = true;
  options.end_with_parent = true;  // as the backend
  // The node's diagnostics are not Tavo's: its lines must not show up in ours.
  options.null_stderr = true;
  auto started_node = os::Child::start(options);
  if (!started_node) {
    stop_local_backend(backend);
    return os::fail("Could not start the workspace connection.");
  }
  os::Child node = std::move(started_node).value();

  if (auto passed = pass_launch_line(node, workspace_launch_line(shell_token, backend.token, backend.port)); !passed) {
    kill_node(node, backend);
    return passed.error();
  }

  auto pipe = node.take_stdout();
  if (!pipe) {
    kill_node(node, backend);
    return os::fail("Workspace connection has no output.");
  }
  auto channel = std::make_shared<OneShot<bool>>();
  watch_channel(context, *channel);
  try {
    std::thread(read_workspace_output, std::move(pipe), channel).detach();
  } catch (const std::system_error&) {
    os::die("Can't start a thread for the workspace node's output");
  }

  bool abandoned = false;
  auto ready = wait_for_answer(context, *channel, abandoned);
  if (abandoned) {
    kill_node(node, backend);
    return os::fail(std::string(START_ABANDONED));
  }
  if (!ready || !*ready) {
    kill_node(node, backend);
    return os::fail(CONNECTION_FAILED);
  }
  connection->node = std::move(node);
  return connection;
}

void stop_workspace_node(WorkspaceConnection& connection) {
  stop_child_slot(connection.node_mutex, connection.node);
}

}  // namespace tavo
