/*
 * Runs a complete shell on the headless backend for each test. SetUp prepares a private folder and
 * the environment, start() builds the application from them, attaches Local Mode and a recording
 * update flow, and then runs the loop on its own thread. Tests reach the loop's state through
 * backend_->sync. TearDown ends the loop before it drops the application and the Local Mode state,
 * then checks that no backend process is left.
 */
#include "tests/fixtures/test_backend_log.hpp"
#include "startup_fixture.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/os/environment.hpp"
#include "platform/window-shell/core.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/process.hpp"
#include "platform/os/random.hpp"
#include "src/lib/commands.hpp"
#include "src/lib/lifecycle.hpp"
#include "src/lib/safe_mode.hpp"
#include "src/lib/app_context.hpp"
#include "src/lib/page_store.hpp"
#include "src/lib/run.hpp"
#include "src/lib/shell_state.hpp"
#include "src/lib/update_services.hpp"
#include "src/local/local_windows.hpp"

namespace tavo::testing {

void UpdateLog::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}
// Returns a copy made under the lock, so a test can walk through the entries while the hooks go on
// adding more.
std::vector<std::string> UpdateLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

os::Result<bool> FakeAutostart::is_enabled() const {
  std::lock_guard lock(mutex);
  // A failed query is an error and not false, so callers can be tested on telling "off" from
  // "unknown".
  if (query_fails) return os::fail("no answer");
  return enabled;
}
os::Status FakeAutostart::enable() {
  std::lock_guard lock(mutex);
  // With changes_ignored set, the caller still gets ok and learns that nothing changed only by
  // asking is_enabled() again.
  if (!changes_ignored) enabled = true;
  return {};
}
os::Status FakeAutostart::disable() {
  std::lock_guard lock(mutex);
  if (!changes_ignored) enabled = false;
  return {};
}

void ShellFixture::SetUp() {
  dir_ = os::temp_dir() / ("tavo-startup-" + os::random_hex(6));
  ASSERT_TRUE(os::create_directories(dir_));
  // Folders that do not exist are passed over for shared ones (the runtime
  // folder falls back to one under /tmp), where another Tavo may be listening.
  for (const char* sub : {"home", "data", "config", "run"}) {
    ASSERT_TRUE(os::create_directories(dir_ / sub));
    // Replaces the whole permission set, so group and others keep no access to these folders.
    std::filesystem::permissions(dir_ / sub, std::filesystem::perms::owner_all);
  }
  os::set_env("HOME", (dir_ / "home").string());
  os::set_env("XDG_DATA_HOME", (dir_ / "data").string());
  os::set_env("XDG_CONFIG_HOME", (dir_ / "config").string());
  os::set_env("XDG_RUNTIME_DIR", (dir_ / "run").string());
#ifdef _WIN32
  // The known folders cannot be moved for one process: each test starts
  // from empty ones instead.
  const auto folders = os::app_folders("net.brevint.tavo");
  std::error_code ignored;
  std::filesystem::remove_all(folders.local_data, ignored);
  std::filesystem::remove_all(folders.roaming_data, ignored);
#endif
  // Variables outlive a test within one process: CommandsTest sets TAVO_TEST_BACKEND_SCRIPT and
  // TearDown does not unset it, so each test clears them here.
  for (const char* name : {"TAVO_TEST_BACKEND_MODE", "TAVO_TEST_BACKEND_DELAY_MS", "TAVO_TEST_BACKEND_READY_LINE",
                           "TAVO_TEST_BACKEND_SCRIPT", "TAVO_TEST_NODE_MODE", "TAVO_SAFE_MODE"}) {
    os::unset_env(name);
  }
  // A log of its own for each test, so started_pids() counts only the backends this test started.
  log_ = dir_ / "backend-log.jsonl";
  os::set_env("TAVO_LOCAL_BACKEND", test_backend_program().string());
  os::set_env("TAVO_TEST_BACKEND_LOG", log_.string());
  // Process-wide flags start fresh for each test, as in a new process.
  SAFE_MODE.store(false);
}

void ShellFixture::TearDown() {
  // A test may already have called quit() or join(). A thread still joinable when the fixture is
  // destroyed would end the whole process.
  if (loop_.joinable()) quit();
  // The application was given a reference to local_ through manage(), so it goes first; otherwise
  // resetting local_ would not release the state. The check for leftover processes reads the log,
  // so it has to run before the folder is removed.
  app_.reset();
  local_.reset();  // dropping the records stops what is left
  expect_all_children_gone();
  os::unset_env("TAVO_LOCAL_BACKEND");
  os::unset_env("TAVO_TEST_BACKEND_LOG");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void ShellFixture::start(StartOptions options) {
  backend_ = std::make_shared<shell::headless::HeadlessBackend>();
  // The hook captures this shared pointer and not the fixture, so it keeps the service alive by
  // itself.
  auto autostart = autostart_;
  shell::ServiceHooks hooks = service_hooks();
  hooks.autostart = [autostart](shell::App&, const std::vector<std::string>& launch_args)
      -> os::Result<std::shared_ptr<shell::AutostartService>> {
    std::lock_guard lock(autostart->mutex);
    autostart->launch_args = launch_args;
    return std::shared_ptr<shell::AutostartService>(autostart);
  };
  shell::Builder builder = make_builder(backend_);
  builder.service_hooks(std::move(hooks));

  std::vector<std::string> args{"/opt/tavo/tavo"};
  args.insert(args.end(), options.args.begin(), options.args.end());
  auto built = builder.build(build_context(PAGE_STORE).config, args);
  ASSERT_TRUE(built) << built.error().message;
  app_ = std::move(built).value();
  // A failed ASSERT would leave only start() and let the test body carry on; the exception ends
  // the body too. No loop thread exists yet, so TearDown skips quit().
  if (app_->handed_over()) {
    // Another Tavo of this user owns the instance channel and took this
    // start: nothing of the test would run. Each test fails instead.
    throw std::runtime_error(std::string(HANDED_OVER) + " (runtime folder " + os::runtime_dir().string() + ")");
  }

  local_ = std::make_shared<LocalModeState>();
  local_->context.folders = app_folders(*app_);
  local_->context.ready_timeout = std::chrono::seconds(20);
  // Points into the fixture, so port_ has to outlive local_; it is declared before local_ and is
  // therefore destroyed after it.
  local_->local_port = &port_;
  app_->manage(local_);
  install_local_windows(*app_, *local_);

  auto log = updates_;
  // Attached before the loop thread starts, so that the setup routine and the commands find the
  // recording hooks and not an empty place.
  app_->manage(std::make_shared<UpdateServices>(UpdateServices{
      [log](shell::App&, bool manual) { log->add(manual ? "check manual" : "check automatic"); },
      [log](shell::App&) { log->add("timer"); },
      [log](shell::App&) { log->add("idle"); },
      [log](shell::App&, bool restart) {
        log->add(restart ? "apply restart" : "apply no-restart");
        // Read at each call, so a test that wants apply to report an installed update sets staged
        // beforehand.
        return log->staged;
      },
  }));

  // exit_code_ is written on the loop thread and may be read only after join() or quit().
  loop_ = std::thread([this] { exit_code_ = app_->run(on_run_event); });
  backend_->wait_until_running();
}

void ShellFixture::wait_for_setup() {
  // A start that waits for a child runs the loop meanwhile, the test's work
  // included: wait for the routine itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Reads setup_done through the backend and not directly from the test's thread, since the loop
  // may be changing it.
  while (!backend_->sync_value([&] { return app_->core().setup_done; })) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the setup routine did not return";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ShellFixture::quit() {
  app_->exit(0);
  join();
}

void ShellFixture::join() {
  if (loop_.joinable()) loop_.join();
}

// Gives an empty string when the content view is closed, so callers need no null check.
std::string ShellFixture::content_url() {
  auto view = backend_->webview("content");
  return view ? view->url : std::string();
}

std::vector<nlohmann::json> ShellFixture::backend_log(const std::string& kind) const {
  return testing::test_backend_log(log_, kind);
}

std::vector<std::int64_t> ShellFixture::started_pids() const { return testing::test_backend_pids(log_); }

// Checks each process the backend log names; with no backend started, there is nothing to check
// and it passes.
void ShellFixture::expect_all_children_gone() const {
  for (auto pid : started_pids()) EXPECT_FALSE(os::process_exists(pid)) << "pid " << pid << " still runs";
}

std::filesystem::path ShellFixture::write_file(const std::filesystem::path& name, const std::string& text) {
  // Joining with an absolute path yields that path alone, which is how a test writes
  // update-prefs.json into the application's roaming folder.
  auto path = dir_ / name;
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(os::create_directories(path.parent_path()));
  EXPECT_TRUE(os::write_file_atomic(path, text));
  return path;
}

std::filesystem::path ShellFixture::local_data() const { return app_->paths().local_data; }

}  // namespace tavo::testing
