// The update tests' application: the headless window shell with Tavo's main
// window, title bar, content surface and tray, the update context pointed at
// the test feed server, and a cookie jar for the content surface (the
// headless backend has none of its own).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/environment.hpp"
#include "platform/os/process.hpp"
#include "platform/window-shell/headless/headless.hpp"
#include "src/updates/check_start.hpp"
#include "src/updates/staged_update.hpp"
#include "src/updates/update_menu_item.hpp"
#include "src/updates/updates_context.hpp"

namespace updates_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wraps the headless backend: cookies_for_url answers from a list the test sets and records the
// URL, and the other overrides pass straight on to `inner`. The shell is built on this wrapper
// while tests drive `inner` directly, so both work on the same windows, dialogs and tray. If
// shell::Backend gains a virtual with a default body, forward it here too, or the wrapper runs
// that default instead of the headless version.
class CookieJarBackend final : public shell::Backend {
 public:
  using Cookie = shell::Cookie;
  using WindowOptions = shell::WindowOptions;
  using WebViewOptions = shell::WebViewOptions;
  using MessageDialog = shell::MessageDialog;
  using TrayOptions = shell::TrayOptions;
  using BackendHost = shell::BackendHost;
  using AppConfig = shell::AppConfig;
  using WindowOp = shell::WindowOp;
  using WindowQuery = shell::WindowQuery;
  using PhysicalSize = shell::PhysicalSize;
  using PhysicalPosition = shell::PhysicalPosition;
  using LogicalSize = shell::LogicalSize;
  using LogicalPoint = shell::LogicalPoint;
  using Rgba = shell::Rgba;

  // Public because tests need calls that go beyond forwarding, such as invoke, sync and
  // wait_until_running.
  std::shared_ptr<shell::headless::HeadlessBackend> inner = std::make_shared<shell::headless::HeadlessBackend>();

  // Replaces the whole jar instead of adding to it. The lock matters because an update check runs
  // on another thread than the test's and may read the jar meanwhile.
  void set_cookies(std::vector<Cookie> cookies) {
    std::lock_guard lock(mutex_);
    cookies_ = std::move(cookies);
  }
  // The URLs the program asked cookies for.
  std::vector<std::string> cookie_requests() const {
    // Returns a copy made under the lock, so the caller can compare or iterate while a check
    // appends.
    std::lock_guard lock(mutex_);
    return requests_;
  }

  os::Result<std::vector<Cookie>> cookies_for_url(const std::string& webview_label,
                                                  const std::string& url) const override {
    auto none = inner->cookies_for_url(webview_label, url);  // fails for a missing web view
    if (!none) return none;
    // Recorded after the inner call has succeeded, so a request for a missing web view leaves no
    // entry. The URL does not filter the answer: whatever is asked, the whole jar comes back, and
    // which request carries a cookie is left to the update code.
    std::lock_guard lock(mutex_);
    requests_.push_back(url);
    return cookies_;
  }
  std::optional<os::Status> open_url(const std::string& url) override { return inner->open_url(url); }

  os::Status init(BackendHost& host, const AppConfig& config) override {
    return inner->init(host, config);
  }
  void run(std::function<void()> on_ready) override {
    inner->run(std::move(on_ready));
  }
  void quit() override {
    inner->quit();
  }
  bool post(std::function<void()> work) override {
    return inner->post(std::move(work));
  }
  void run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) override {
    inner->run_until(done, deadline);
  }
  void wake() override { inner->wake(); }
  bool is_main_thread() const override {
    return inner->is_main_thread();
  }
  void set_bridge_script(std::string script) override {
    inner->set_bridge_script(std::move(script));
  }
  os::Status create_window(const WindowOptions& options) override {
    return inner->create_window(options);
  }
  bool has_window(const std::string& label) const override {
    return inner->has_window(label);
  }
  std::vector<std::string> window_labels() const override {
    return inner->window_labels();
  }
  os::Status window_op(const std::string& label, WindowOp op) override {
    return inner->window_op(label, op);
  }
  os::Result<bool> window_query(const std::string& label, WindowQuery query) const override {
    return inner->window_query(label, query);
  }
  os::Result<PhysicalSize> inner_size(const std::string& label) const override {
    return inner->inner_size(label);
  }
  os::Result<PhysicalPosition> outer_position(const std::string& label) const override {
    return inner->outer_position(label);
  }
  os::Result<double> scale_factor(const std::string& label) const override {
    return inner->scale_factor(label);
  }
  os::Status set_title(const std::string& label, const std::string& title) override {
    return inner->set_title(label, title);
  }
  os::Result<std::string> title(const std::string& label) const override {
    return inner->title(label);
  }
  os::Status set_window_size(const std::string& label, LogicalSize size) override {
    return inner->set_window_size(label, size);
  }
  os::Status set_window_position(const std::string& label, LogicalPoint position) override {
    return inner->set_window_position(label, position);
  }
  os::Status set_always_on_top(const std::string& label, bool on) override {
    return inner->set_always_on_top(label, on);
  }
  os::Status create_webview(const std::string& window_label, const WebViewOptions& options) override {
    return inner->create_webview(window_label, options);
  }
  std::optional<std::string> webview_window(const std::string& webview_label) const override {
    return inner->webview_window(webview_label);
  }
  std::vector<std::string> webview_labels(const std::string& window_label) const override {
    return inner->webview_labels(window_label);
  }
  os::Status navigate(const std::string& webview_label, const std::string& url) override {
    return inner->navigate(webview_label, url);
  }
  os::Result<std::string> webview_url(const std::string& webview_label) const override {
    return inner->webview_url(webview_label);
  }
  os::Status eval(const std::string& webview_label, const std::string& script) override {
    return inner->eval(webview_label, script);
  }
  os::Status set_webview_bounds(const std::string& webview_label, std::optional<LogicalPoint> position, std::optional<LogicalSize> size) override {
    return inner->set_webview_bounds(webview_label, position, size);
  }
  os::Status set_webview_background(const std::string& webview_label, Rgba colour) override {
    return inner->set_webview_background(webview_label, colour);
  }
  os::Status set_webview_visible(const std::string& webview_label, bool visible) override {
    return inner->set_webview_visible(webview_label, visible);
  }
  os::Status close_webview(const std::string& webview_label) override {
    return inner->close_webview(webview_label);
  }
  void show_message(const MessageDialog& dialog, std::function<void(std::optional<std::size_t>)> on_answer) override {
    inner->show_message(dialog, std::move(on_answer));
  }
  std::optional<std::size_t> ask(const MessageDialog& dialog) override {
    return inner->ask(dialog);
  }
  os::Status create_tray(const TrayOptions& options) override {
    return inner->create_tray(options);
  }
  void set_tray_item(const std::string& tray_id, const std::string& item_id, std::optional<std::string> label, std::optional<bool> checked, std::optional<bool> enabled) override {
    inner->set_tray_item(tray_id, item_id, label, checked, enabled);
  }
  void set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) override {
    inner->set_tray_tooltip(tray_id, tooltip);
  }
  void remove_tray(const std::string& tray_id) override {
    inner->remove_tray(tray_id);
  }

 private:
  // Mutable, like requests_, because cookies_for_url and cookie_requests are const in the
  // interface or by use and still have to lock and record.
  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;
  mutable std::vector<std::string> requests_;
};

// Binary mode keeps program images byte for byte, so two of them can be compared. A file that
// cannot be opened reads as an empty string.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until `done` or the limit; every wait of these tests is bounded.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  // The steady clock keeps the limit right when the system time is changed during a run.
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds even with a limit
  // of zero. `done` runs on the calling thread, and the limit is looked at between calls, so a
  // slow `done` can overrun it.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// What the feed server printed at start.
struct FeedServer {
  // Parent of the tests' work folders as well as of the server's own "server" folder; the suite
  // removes it as a whole.
  fs::path dir;
  os::Child child;
  // Two listeners on two loopback addresses, which gives the tests two different origins.
  int port_a = 0, port_b = 0;
  fs::path ca, requests;
  std::string pubkey;

  std::string base(char host) const {
    return host == 'a' ? "https://127.0.0.1:" + std::to_string(port_a) : "https://127.0.0.2:" + std::to_string(port_b);
  }
  // Reads the log from disk again on each call, one JSON object per line, oldest first. A missing
  // file gives an empty list, and a line that is not valid JSON throws.
  std::vector<nlohmann::json> request_log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(requests);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

// Starts tests/fixtures/feed_server.py serving `payload` as version `version`.
inline std::unique_ptr<FeedServer> start_feed_server(const fs::path& dir, const std::string& payload,
                                                     const std::string& version) {
  // Null is returned when the process does not start, its output cannot be taken, or it ends
  // without printing a line. A first line that is not JSON throws instead.
  auto s = std::make_unique<FeedServer>();
  s->dir = dir;
  os::ProcessOptions opts;
  opts.program = PYTHON3_PROGRAM;
  opts.args = {TAVO_SOURCE_DIR "/tests/fixtures/feed_server.py", "--dir", (dir / "server").string(), "--payload",
               payload, "--version", version, "--platform", std::string(updater::PLATFORM_KEY)};
  auto child = os::Child::start(opts);
  if (!child) return nullptr;
  s->child = std::move(*child);
  auto out = s->child.take_stdout();
  if (!out) return nullptr;
  // Waits for the server's first line, which carries the ports; nobody can build a feed address
  // before it has been read.
  auto line = out->read_line();
  if (!line) return nullptr;
  auto info = nlohmann::json::parse(*line);
  // A key missing from the line reads as null, and converting null to a number or string throws,
  // so a changed server script fails here and not later in some test.
  s->port_a = info["port_a"];
  s->port_b = info["port_b"];
  s->ca = info["ca"].get<std::string>();
  s->requests = info["requests"].get<std::string>();
  s->pubkey = info["pubkey"];
  return s;
}

// What a test can vary about one TestApp. The defaults describe a program older than the offered
// 18.1.0 whose service host is also the feed's host. feed_url, pubkey, ca_file and work have no
// usable default; UpdatesTest::options fills them.
struct AppOptions {
  std::string version = "18.0.0";  // the running version
  std::string feed_url;
  std::string pubkey;
  fs::path ca_file;
  fs::path work;                    // per-test folder: profile folders and staging
  // Equals the host in base('a'), so by default the feed counts as being on the service host and
  // may get its cookie.
  std::string service_host = "127.0.0.1";
  // When false, setup makes no tray and manages no UpdateMenuItem, which is how an announcement
  // without a tray is tested.
  bool with_tray = true;
  bool real_process_end = false;    // keep the context's own end of the process
};

// One application on the headless shell, its loop on a thread of its own.
class TestApp {
 public:
  // Builds the program, starts its loop on loop_, then waits until setup is done. If building
  // fails, a test failure is recorded and `app` stays null, so a test that goes on must not use
  // it.
  explicit TestApp(AppOptions options) : options_(std::move(options)) {
    // The shell resolves the per-user folders from these when it is built.
    os::set_env("XDG_CONFIG_HOME", (options_.work / "config").string());
    // These variables belong to the whole process, so a later TestApp overwrites them. Build one
    // at a time.
    os::set_env("XDG_DATA_HOME", (options_.work / "data").string());

    shell::AppConfig config;
    // The identifier is also the name of the folder below "config" where write_prefs puts the
    // preferences; change both together. The version is the one compared with the feed's.
    config.identity = {"Tavo", options_.version, "net.brevint.tavo"};
    config.services["updater"] = {{"endpoints", {options_.feed_url}},
                                  {"pubkey", options_.pubkey},
                                  {"requireSignedVersion", true},
                                  {"windows", {{"installMode", "passive"}}}};
    // Grants listening to the title bar alone; the content view gets no such grant.
    shell::Grant titlebar;
    titlebar.webviews = {"titlebar"};
    config.acl.allowed["plugin:event|listen"] = {titlebar};
    auto built = shell::Builder(backend)
                     .dialogs()
                     .setup([this](shell::App& app) { return setup(app); })
                     .build(std::move(config), {"tavo"});
    if (!built) {
      ADD_FAILURE() << built.error().message;
      return;
    }
    // Must be set before the loop thread starts, because that thread calls run through this
    // member.
    app = std::move(*built);
    loop_ = std::thread([this] { app->run([](shell::App&, const shell::RunEvent&) {}); });
    // First the loop has to be running, then an empty job is passed through it. Once that job
    // returns, the windows, the tray and the update context exist.
    backend->inner->wait_until_running();
    backend->inner->sync([] {});  // the setup routine has run
    // The title-bar page listens for the update notice, as the real one does.
    auto listening = backend->inner->invoke("titlebar", "plugin:event|listen",
                                            {{"event", "tavo://update-ready"}, {"handler", 1}});
    EXPECT_TRUE(listening.ok) << listening.value.dump();
  }

  ~TestApp() {
    // Building failed: loop_ was never started, so there is nothing to stop or join.
    if (!app) return;
    // A check still running holds the application; it ends within its time limits.
    EXPECT_TRUE(wait_until([] { return !updates::UPDATE_CHECK_RUNNING.load(); }, 30s));
    // Exit lets run return, join waits for that, and only then is the app destroyed. Dropping it
    // earlier would pull it from under the loop, and destroying loop_ without the join would
    // terminate the process.
    app->exit(0);
    loop_.join();
    app.reset();
    // These globals outlive the app. Resetting them and emptying the staged slot lets the next
    // TestApp in the same process start fresh; several tests build apps one after the other.
    updates::UPDATE_CHECK_RUNNING = false;
    updates::AUTO_CHECK_DONE = false;
    (void)updates::STAGED_UPDATE.take();
  }

  shell::headless::HeadlessBackend& shell() { return *backend->inner; }
  std::shared_ptr<updates::UpdatesContext> context() { return app->state<updates::UpdatesContext>(); }

  // Waits until the update task has ended.
  bool wait_for_check() {
    // Call it after check_for_updates. False means the check was still running after the default
    // 15 s. Notices the check posted to the main thread may still be waiting then, which is why
    // tests add a sync or a further wait.
    return wait_until([] { return !updates::UPDATE_CHECK_RUNNING.load(); });
  }
  // Runs fn on the main thread and returns its result.
  template <class F>
  auto on_main(F f) -> decltype(f()) {
    // Blocks until the loop has run f, so call it from the test's thread, not from the loop's. An
    // f that blocks on a dialog needs its answer queued beforehand.
    return app->post_to_main(std::move(f)).get();
  }

  // Declared before `app`, so it is destroyed after it; the tests also reach the dialogs, tray and
  // web views through it.
  std::shared_ptr<CookieJarBackend> backend = std::make_shared<CookieJarBackend>();
  std::unique_ptr<shell::App> app;
  // Atomic because the loop or an update task may count while the test reads.
  std::atomic<int> restarts = 0;      // the context's restart, counted instead of done
  std::atomic<int> process_ends = 0;  // the install's end of the process, counted

 private:
  // Runs on the loop thread and stops at the first step that fails, returning its error.
  os::Status setup(shell::App& app) {
    shell::WindowOptions main;
    main.label = "main";
    main.title = "Tavo";
    auto window = app.create_window(main);
    if (!window) return window.error();
    // The labels matter: "titlebar" holds the listen grant and receives the announcement, while
    // tests check that "content" receives none.
    for (const char* label : {"titlebar", "content"}) {
      shell::WebViewOptions view;
      view.label = label;
      view.url = std::string(label) + ".html";
      if (auto added = window->add_webview(view); !added) return added.error();
    }
    if (options_.with_tray) {
      shell::TrayOptions tray;
      tray.id = std::string(updates::TRAY_ID);
      tray.tooltip = "Tavo";
      tray.menu = {{std::string(updates::UPDATE_ITEM_ID), std::string(updates::UPDATE_ITEM_LABEL)}};
      if (auto made = app.tray().create(tray); !made) return made.error();
      auto item = app.tray().item(std::string(updates::TRAY_ID), std::string(updates::UPDATE_ITEM_ID));
      if (!item) return os::fail("no update item");
      // Puts the item in the app's managed state, where the update code can find it to change its
      // label.
      app.manage(std::make_shared<updates::UpdateMenuItem>(updates::UpdateMenuItem{*item}));
    }
    // This creates the UpdatesContext, so the test values below can be written only after it, and
    // they must be in place before the first check.
    if (auto ok = updates::init_updates(app, options_.service_host); !ok) return ok;
    auto context = app.state<updates::UpdatesContext>();
    context->updater.ca_file = options_.ca_file;
    context->updater.staging_parent = options_.work;
    // Feed and download together can take about 20 s, which stays below the 30 s the destructor
    // allows a running check.
    context->updater.feed_timeout = 10s;
    context->updater.download_timeout = 10s;
    context->restart = [this](shell::App&) { ++restarts; };
    // Without the replacement an install would end the test process itself. The counter returns,
    // so code after the end of the process runs too, as the tests' restart counts show.
    if (!options_.real_process_end) context->end_process = [this] { ++process_ends; };
    return {};
  }

  AppOptions options_;
  std::thread loop_;
};

}  // namespace updates_test
