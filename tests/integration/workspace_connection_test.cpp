#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "local_fixture.hpp"
#include "platform/os/process.hpp"
#include "src/local/local_http.hpp"
#include "src/local/local_mode.hpp"
#include "src/local/workspace_connection.hpp"

namespace tavo::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class WorkspaceTest : public LocalFixture {
 protected:
  std::filesystem::path connection_file(const std::string& text) {
    auto path = dir_ / "connection.json";
    EXPECT_TRUE(os::write_file_atomic(path, text));
    return path;
  }
  json backend_env(const LocalBackend& backend) {
    auto body = local_http(backend.port, backend.token, "GET", "/api/test/env", std::nullopt);
    return body ? json::parse(*body, nullptr, false)["env"] : json();
  }
};

TEST_F(WorkspaceTest, ACrashedTavoLeavesNeitherBackendNorNode) {
  os::ProcessOptions options;
  options.program = LOCAL_CRASH_CHILD;
  options.args = {dir_.string()};
  // Children it leaves behind must not hold our standard error open.
  options.null_stderr = true;
  auto crashing = os::Child::start(options);
  ASSERT_TRUE(crashing) << crashing.error().message;
  auto out = crashing->take_stdout();
  auto backend = out->read_line(), node = out->read_line();
  ASSERT_TRUE(backend && node) << "the children did not start";
  auto ended = crashing->wait_for(20s);
  ASSERT_TRUE(ended);
  EXPECT_NE(ended->code, 0);
  // The backend doesn't watch for its parent here: only Tavo's binding of its
  // children to its own life can end them.
  for (const auto& pid : {*backend, *node}) {
    EXPECT_TRUE(eventually([&] { return !os::process_exists(std::stoll(pid)); })) << "pid " << pid << " outlived Tavo";
  }
}

TEST_F(WorkspaceTest, StartsBackendAndNodeAndStopsBoth) {
  struct Case {
    const char* name;
    std::string file;
    bool terminal;
  } cases[] = {
      {"terminal access", R"({"terminal_namespace":"ns","terminal_grants":["a","b",7],"node":"x"})", true},
      {"no grants", R"({"terminal_namespace":"ns","terminal_grants":[7]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    auto path = connection_file(c.file);
    auto started = start_workspace_connection(context_, path);
    ASSERT_TRUE(started) << started.error().message;
    std::unique_ptr<WorkspaceConnection> connection = std::move(started).value();
    const LocalBackend& backend = *connection->backend;
    ASSERT_TRUE(connection->node);

    auto nodes = log_entries("node");
    ASSERT_EQ(nodes.size(), 1u);
    const json& node = nodes[0];
    ASSERT_EQ(node["args"].size(), 3u);
    EXPECT_EQ(node["args"][1], "--workspace-node");
    EXPECT_EQ(node["args"][2], path.string());
    EXPECT_TRUE(node["input_ended"].get<bool>());
    EXPECT_EQ(node["parent_pid"], std::to_string(os::current_pid()));
    EXPECT_FALSE(node["has_backend_token"].get<bool>());
    json line = json::parse(node["line"].get<std::string>());
    EXPECT_EQ(line["token"], backend.token);
    EXPECT_EQ(line["url"], "http://127.0.0.1:" + std::to_string(backend.port));

    json env = backend_env(backend);
    ASSERT_TRUE(env.is_object());
    if (c.terminal) {
      ASSERT_TRUE(line["shell_token"].is_string());
      std::string shell = line["shell_token"];
      EXPECT_TRUE(std::regex_match(shell, std::regex("[0-9a-f]{64}")));
      EXPECT_NE(shell, backend.token);
      EXPECT_EQ(env.value("TAVO_TERMINAL_ATTACH_NAMESPACE", ""), "ns");
      EXPECT_EQ(env.value("TAVO_TERMINAL_ATTACH_GRANTS", ""), "a,b");
      EXPECT_EQ(env.value("TAVO_TERMINAL_SHELL_TOKEN", ""), shell);
    } else {
      EXPECT_TRUE(line["shell_token"].is_null());
      EXPECT_FALSE(env.contains("TAVO_TERMINAL_ATTACH_NAMESPACE"));
      EXPECT_FALSE(env.contains("TAVO_TERMINAL_SHELL_TOKEN"));
    }

    auto pids = started_pids();
    ASSERT_EQ(pids.size(), 2u);
    for (auto pid : pids) EXPECT_TRUE(os::process_exists(pid));
    connection.reset();
    expect_all_gone();
  }
}

// Accents and CJK in every path Tavo hands on: the program, the data folder
// in the backend's environment, the connection file on the node's command line.
TEST_F(WorkspaceTest, PathsWithAccentsAndCjkReachBothChildrenIntact) {
  const auto folder = dir_ / os::path_from_utf8("Café 文档");
  ASSERT_TRUE(os::create_directories(folder));
  const auto program = folder / test_backend_program().filename();
  std::filesystem::copy_file(test_backend_program(), program);
  os::set_env("TAVO_LOCAL_BACKEND", os::path_to_utf8(program));
  LocalContext context = context_;
  context.folders.local_data = folder / "data";
  const auto path = folder / os::path_from_utf8("connexión.json");
  ASSERT_TRUE(os::write_file_atomic(path, R"({"terminal_namespace":"ns","terminal_grants":["a"]})"));

  auto started = start_workspace_connection(context, path);
  ASSERT_TRUE(started) << started.error().message;
  const auto data = folder / "data" / "local";
  const json env = backend_env(*(*started)->backend);
  EXPECT_EQ(env.value("TAVO_DB_PATH", ""), os::path_to_utf8(data / "tavo.db"));
  EXPECT_EQ(env.value("TAVO_WORKSPACES_DIR", ""), os::path_to_utf8(data / "workspaces"));
  auto nodes = log_entries("node");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["args"][0], os::path_to_utf8(program));
  EXPECT_EQ(nodes[0]["args"][2], os::path_to_utf8(path));
  started->reset();
  expect_all_gone();
}

// Tavo killed, with no exit hook: the system ends both children. The test
// backend's own watch on its parent waits far longer than this test does.
TEST_F(WorkspaceTest, NoChildOutlivesAKilledTavo) {
  os::set_env("TAVO_TEST_BACKEND_IGNORE_PARENT", "1");
  os::ProcessOptions options;
  options.program = os::path_from_utf8(LOCAL_MODE_HOST);
  options.args = {os::path_to_utf8(dir_ / "data"), os::path_to_utf8(connection_file("{}"))};
  auto host = os::Child::start(options);
  os::unset_env("TAVO_TEST_BACKEND_IGNORE_PARENT");
  ASSERT_TRUE(host) << host.error().message;
  auto out = host->take_stdout();
  ASSERT_EQ(out->read_line(), "ready");
  const auto pids = started_pids();
  ASSERT_EQ(pids.size(), 2u);
  for (auto pid : pids) ASSERT_TRUE(os::process_exists(pid));
  host->kill_and_wait();
  for (auto pid : pids) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = !os::process_exists(pid);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "pid " << pid << " outlived Tavo";
  }
}

TEST_F(WorkspaceTest, NodeOutcomes) {
  const std::string failed =
      "Workspace connection failed. Check the paired node, Access token and active folder grants.";
  // Longer than the test may run: a start that waited for the time-out
  // instead of the node's end would fail the test by hanging it.
  const std::chrono::milliseconds never = std::chrono::hours(1);
  struct Case {
    const char* node_mode;
    bool ok;
    std::chrono::milliseconds timeout;
  } cases[] = {
      {"ready-crlf", true, never},
      {"error-after-ready", true, never},
      {"error", false, never},
      {"exit", false, never},
      {"silent", false, std::chrono::milliseconds(1000)},
  };
  auto path = connection_file("{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node_mode);
    std::filesystem::remove(log_);
    os::set_env("TAVO_TEST_NODE_MODE", c.node_mode);
    LocalContext context = context_;
    context.ready_timeout = c.timeout;
    auto started = start_workspace_connection(context, path);
    EXPECT_EQ(started.ok(), c.ok);
    if (!started) {
      EXPECT_EQ(started.error().message, failed);
    }
    EXPECT_EQ(started_pids().size(), 2u);
    if (started) {
      auto connection = std::move(started).value();
      for (auto pid : started_pids()) EXPECT_TRUE(os::process_exists(pid));
    }
    expect_all_gone();
  }
  os::unset_env("TAVO_TEST_NODE_MODE");
}

TEST_F(WorkspaceTest, LaunchLineNeedsTheNodesInput) {
  const std::string line = workspace_launch_line(std::nullopt, std::string(64, 'a'), 5000);
  const auto path = connection_file("{}");
  struct Case {
    const char* what;
    os::StdinMode stdin_mode;
    bool ends_at_once;  // a program that reads nothing and ends
    const char* message;  // none: passed
  } cases[] = {
      {"a node that reads it", os::StdinMode::Pipe, false, nullptr},
      {"no standard input to pass it on", os::StdinMode::Null, false, "Workspace connection has no input."},
      {"a program gone before it was written", os::StdinMode::Pipe, true,
       "Could not pass workspace launch credentials."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ends_at_once) os::set_env("TAVO_TEST_BACKEND_MODE", "early-exit");
    os::ProcessOptions options;
    options.program = test_backend_program();
    if (!c.ends_at_once) options.args = {"--workspace-node", path.string()};
    options.stdin_mode = c.stdin_mode;
    options.capture_stdout = false;
    options.null_stderr = true;
    auto node = os::Child::start(options);
    os::unset_env("TAVO_TEST_BACKEND_MODE");
    ASSERT_TRUE(node) << node.error().message;
    if (c.ends_at_once) {
      ASSERT_TRUE(node->wait_for(10s));
    }
    auto passed = pass_launch_line(*node, line);
    EXPECT_EQ(passed ? std::string() : passed.error().message, c.message ? c.message : "");
    node->kill_and_wait();
  }
}

TEST_F(WorkspaceTest, ConnectionChangedIsNoticed) {
  os::set_env("TAVO_TEST_NODE_MODE", "changed");
  ::testing::internal::CaptureStderr();
  auto started = start_workspace_connection(context_, connection_file("{}"));
  std::string err = ::testing::internal::GetCapturedStderr();
  os::unset_env("TAVO_TEST_NODE_MODE");
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_THAT(err, ::testing::HasSubstr("Workspace connection changed; check Settings > Compute.\n"));
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("tavo-test-backend node:"))) << "the node's own lines";
}

TEST_F(WorkspaceTest, BackendFailureIsPassedOn) {
  os::set_env("TAVO_TEST_BACKEND_MODE", "early-exit");
  auto started = start_workspace_connection(context_, connection_file("{}"));
  os::unset_env("TAVO_TEST_BACKEND_MODE");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "The local backend stopped before it was ready.");
  EXPECT_TRUE(log_entries("node").empty());
}

TEST_F(WorkspaceTest, StartLocalTakesOverTheConnectionBackend) {
  auto started = start_workspace_connection(context_, connection_file("{}"));
  ASSERT_TRUE(started) << started.error().message;
  PortCell port_cell;
  LocalModeState state;
  state.context = context_;
  state.local_port = &port_cell;
  int pollers = 0;
  state.start_pollers = [&](std::uint16_t, const std::string&) { ++pollers; };
  keep_workspace_connection(state, std::move(started).value());
  const LocalBackend& backend = *state.connection->backend;
  auto node_pid = state.connection->node->pid();
  auto backend_pid = backend.child->pid();

  auto first = start_local(state);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, local_mode_url(backend.port, backend.token));
  EXPECT_FALSE(os::process_exists(node_pid));
  EXPECT_TRUE(os::process_exists(backend_pid));
  EXPECT_EQ(port_cell.get(), backend.port);
  EXPECT_EQ(pollers, 1);
  EXPECT_FALSE(state.backend);  // no second backend

  auto second = start_local(state);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(pollers, 1);
  EXPECT_EQ(started_pids().size(), 2u);

  stop_local_children(state);
  expect_all_gone();
}

}  // namespace
}  // namespace tavo::testing
