// Shared set-up of the start-up tests: Tavo's shell routines on the headless
// window shell, in a private HOME with the test backend as the backend
// program, a recording update flow and an autostart service of our own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/window-shell/app.hpp"
#include "platform/window-shell/headless/headless.hpp"
#include "src/local/local_mode.hpp"
#include "tests/integration/local_fixture.hpp"

namespace tavo::testing {

// What the update flow was asked to do, in order: "timer", "idle",
// "check manual" / "check automatic", "apply restart" / "apply no-restart".
class UpdateLog {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  bool staged = false;  // apply answers true (an update was installed)

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeAutostart final : public shell::AutostartService {
 public:
  os::Result<bool> is_enabled() const override;
  os::Status enable() override;
  os::Status disable() override;

  mutable std::mutex mutex;
  bool enabled = false;
  bool query_fails = false;
  bool changes_ignored = false;  // enable/disable answer ok and change nothing
  std::vector<std::string> launch_args;
};

// What a test says when its start went to another running instance.
inline constexpr const char* HANDED_OVER = "this start was handed to another running Tavo of this user";

struct StartOptions {
  std::vector<std::string> args;  // after the program path
};

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the application and runs its loop on a thread; returns once the
  // loop runs (the setup routine may still hold it).
  void start(StartOptions options);
  // Waits until the setup routine has returned (no blocking dialog may be open).
  void wait_for_setup();
  // Ends the loop (as the tray's Quit does) and joins it; the App stays.
  void quit();
  // Joins a loop that ends by itself.
  void join();

  LocalModeState& local() { return *local_; }
  std::string content_url();
  std::vector<std::int64_t> started_pids() const;
  std::vector<nlohmann::json> backend_log(const std::string& kind) const;
  void expect_all_children_gone() const;
  // A file at a path below the test folder (or an absolute path).
  std::filesystem::path write_file(const std::filesystem::path& name, const std::string& text);
  std::filesystem::path local_data() const;

  std::filesystem::path dir_;
  std::filesystem::path log_;
  std::shared_ptr<shell::headless::HeadlessBackend> backend_;
  std::unique_ptr<shell::App> app_;
  std::thread loop_;
  int exit_code_ = -1;
  PortCell port_;
  std::shared_ptr<LocalModeState> local_;
  std::shared_ptr<UpdateLog> updates_ = std::make_shared<UpdateLog>();
  std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
};

}  // namespace tavo::testing
