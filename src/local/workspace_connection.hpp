// The workspace connection: a local backend started for it, plus a second
// process of the backend program running as the workspace node, which gets
// the backend's address and tokens as one JSON line on its standard input.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/process.hpp"
#include "platform/os/result.hpp"
#include "src/local/local_backend.hpp"
#include "src/local/one_shot.hpp"

namespace tavo {

// Owns both processes; its end stops the node first, then the backend.
struct WorkspaceConnection {
  std::unique_ptr<LocalBackend> backend;
  std::mutex node_mutex;
  std::optional<os::Child> node;  // empty after stop_workspace_node

  WorkspaceConnection() = default;
  WorkspaceConnection(const WorkspaceConnection&) = delete;
  WorkspaceConnection& operator=(const WorkspaceConnection&) = delete;
  ~WorkspaceConnection();
};

inline constexpr std::string_view CONNECTION_FILE = "workspace-connection.json";

// What "--workspace-config <file>" in the arguments (program path first) asks
// for: nothing, the file, or the message for the user.
struct WorkspaceConfigArg {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> error;
};
WorkspaceConfigArg workspace_config_from_args(const std::vector<std::string>& args);

// "workspace-connection.json" in the Local Mode data folder, when it is a file.
std::optional<std::filesystem::path> default_connection_file(const os::AppFolders& folders);

// Terminal access that a connection file grants: the namespace and the grants
// joined with ",". Nothing when the file is unreadable, not strict JSON, or
// lacks either part.
struct TerminalAccess {
  std::string name_space;
  std::string grants;
};
std::optional<TerminalAccess> terminal_access_from_file(std::string_view bytes);

// The node's one line: {"shell_token":…,"token":…,"url":…} and a line feed.
std::string workspace_launch_line(const std::optional<std::string>& shell_token, const std::string& token,
                                  std::uint16_t port);

// Writes the launch line to the node's standard input and closes it: "Workspace
// connection has no input." when the node has none, "Could not pass
// workspace launch credentials." when the write fails.
os::Status pass_launch_line(os::Child& node, std::string_view line);

// Starts the backend, then the node, and waits for each to be ready. A
// failure leaves nothing running that this started.
os::Result<std::unique_ptr<WorkspaceConnection>> start_workspace_connection(
    const LocalContext& context, const std::filesystem::path& config_path);

// The node reader thread's body: true for each ready line, false once at the end.
void read_workspace_output(std::unique_ptr<os::InputPipe> pipe, OneShotPtr<bool> sender);

// Kills the node and waits for it; the backend keeps running.
void stop_workspace_node(WorkspaceConnection& connection);

}  // namespace tavo
