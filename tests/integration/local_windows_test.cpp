// Local Mode's windows on the headless window shell, driven by the test
// backend: its scripted answers list, change and drop what it wants, and its
// log shows what the shell reported back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/utf8.hpp"
#include "platform/os/net.hpp"
#include "platform/window-shell/headless/headless.hpp"
#include "src/local/local_http.hpp"
#include "src/local/local_mode.hpp"
#include "src/local/local_windows.hpp"
#include "src/local/overlay.hpp"
#include "tests/integration/local_fixture.hpp"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::headless::HeadlessBackend;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

const std::string ID_A = "0123456789abcdef0123456789abcdef";
const std::string ID_B = "ABCDEF0123456789ABCDEF0123456789";

json preview(const std::string& id, int port) {
  return {{"id", id}, {"port", port}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/"}};
}

json dock(const std::string& url, double x, double y, double w, double h) {
  return {{"dock", {{"visible", true}, {"mode", "inline"}, {"url", url}, {"x", x}, {"y", y}, {"w", w}, {"h", h}}}};
}

// A fake backend on the loopback address, scripted by the test (the test
// backend can't trickle): each request gets the reply for its method and
// path, whole or one byte at a time, and the server notes what it was asked.
class ScriptedBackend {
 public:
  struct Reply {
    std::string body;
    std::chrono::milliseconds trickle{0};  // between bytes of the whole answer
  };

  explicit ScriptedBackend(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
    auto bound = os::TcpListener::bind("127.0.0.1", 0);
    if (!bound) os::die("bind: " + bound.error().message);
    listener_ = std::move(bound).value();
    accepter_ = std::thread([this] {
      while (!stopping()) {
        auto accepted = listener_.accept(50ms);
        if (!accepted) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, stream = std::move(accepted).value()]() mutable { serve(stream); });
      }
    });
  }
  ~ScriptedBackend() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    accepter_.join();
    for (auto& thread : connections_) thread.join();
  }

  std::uint16_t port() const { return listener_.port(); }
  std::size_t asked(const std::string& route) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(asked_.begin(), asked_.end(), route));
  }

 private:
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void serve(os::TcpStream& stream) {
    std::string got;
    char buffer[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      auto n = stream.read_some(buffer, sizeof buffer, 2s);
      if (!n || *n == 0) return;
      got.append(buffer, *n);
    }
    auto first_space = got.find(' ');
    std::string route = got.substr(0, got.find(' ', first_space + 1));
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(route);
    }
    auto reply = replies_.find(route);
    if (reply == replies_.end()) {
      (void)stream.write_all("HTTP/1.1 404 Not Found\r\n\r\n");
      return;
    }
    std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + reply->second.body;
    if (reply->second.trickle == 0ms) {
      (void)stream.write_all(answer);
      return;
    }
    for (char c : answer) {
      std::unique_lock lock(mutex_);
      if (stop_.wait_for(lock, reply->second.trickle, [&] { return stopping_; })) return;
      lock.unlock();
      if (!stream.write_all(std::string_view(&c, 1))) return;
    }
  }

  const std::map<std::string, Reply> replies_;
  os::TcpListener listener_;
  mutable std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::vector<std::string> asked_;
  std::thread accepter_;
  std::vector<std::thread> connections_;
};

class LocalWindowsTest : public testing::LocalFixture {
 protected:
  void SetUp() override {
    LocalFixture::SetUp();
    script_path_ = dir_ / "script.json";
    answers_ = json::object();
    write_script();
    os::set_env("TAVO_TEST_BACKEND_SCRIPT", script_path_.string());
    os::set_env("XDG_CONFIG_HOME", (dir_ / "config").string());
    os::set_env("XDG_DATA_HOME", (dir_ / "share").string());

    backend_ = std::make_shared<HeadlessBackend>();
    shell::AppConfig config;
    config.identity = {"Tavo", "18.0.0", "net.example.tavo-test"};
    auto built = shell::Builder(backend_).setup(create_main_window).build(config, {"tavo"});
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(built).value();
    loop_ = std::thread([this] { app_->run({}); });
    backend_->wait_until_running();

    state_ = std::make_shared<LocalModeState>();
    state_->context = context_;
    state_->local_port = &port_cell_;
  }

  // Waits for what a poller's main-thread task does, then lets that task
  // finish, so a window is never looked at halfway through being made.
  bool settled(const std::function<bool()>& done) {
    if (!wait_until(done)) return false;
    backend_->sync([] {});
    return true;
  }

  void TearDown() override {
    if (app_) {
      app_->exit(0);
      loop_.join();
      app_.reset();
    }
    state_.reset();
    os::unset_env("TAVO_TEST_BACKEND_SCRIPT");
    os::unset_env("XDG_CONFIG_HOME");
    os::unset_env("XDG_DATA_HOME");
    LocalFixture::TearDown();
  }

  static os::Status create_main_window(shell::App& app) {
    shell::WindowOptions options;
    options.label = "main";
    options.inner_size = {1200, 800};
    auto window = app.create_window(options);
    if (!window) return window.error();
    for (auto [label, y, h] : {std::tuple{"titlebar", 0.0, 36.0}, std::tuple{"content", 36.0, 764.0}}) {
      shell::WebViewOptions view;
      view.label = label;
      view.url = "index.html";
      view.position = {0, y};
      view.size = {1200, h};
      if (auto made = window->add_webview(view); !made) return made.error();
    }
    return {};
  }

  LocalWindowsOptions fast_options() {
    LocalWindowsOptions options;
    options.timings.overlay_interval = 40ms;
    options.timings.preview_interval = 40ms;
    options.timings.sidecar_interval = 20ms;
    options.primary_monitor = [](shell::App&) { return std::optional<PrimaryMonitor>(PrimaryMonitor{1920, 1}); };
    return options;
  }

  // Installs the windows and enters Local Mode on the main thread.
  std::string start(LocalWindowsOptions options) {
    install_local_windows(*app_, *state_, std::move(options));
    auto url = backend_->sync_value([&] { return start_local(*state_); });
    EXPECT_TRUE(url) << (url ? "" : url.error().message);
    return url ? *url : "";
  }
  std::string start() { return start(fast_options()); }

  void answer(const std::string& route, json body, int status = 200) {
    answers_[route] = {{"status", status}, {"json", std::move(body)}};
    write_script();
  }
  void answer_text(const std::string& route, const std::string& text) {
    answers_[route] = {{"status", 200}, {"text", text}};
    write_script();
  }
  void write_script() {
    // The backend reads the file on every request; under wine replacing it
    // fails while that read has it open, so try again for a moment.
    const auto text = answers_.dump();
    bool written = false;
    for (int i = 0; i < 50 && !(written = os::write_file_atomic(script_path_, text).ok()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(written) << os::path_to_utf8(script_path_);
  }

  std::vector<json> requests(const std::string& method, const std::string& path) const {
    std::vector<json> out;
    for (auto& entry : log_entries("request")) {
      if (entry.value("method", "") == method && entry.value("path", "") == path) out.push_back(entry);
    }
    return out;
  }
  std::vector<std::string> bodies(const std::string& method, const std::string& path) const {
    std::vector<std::string> out;
    for (auto& entry : requests(method, path)) out.push_back(entry.value("body", ""));
    return out;
  }
  std::size_t count_body(const std::string& method, const std::string& path, const std::string& body) const {
    auto all = bodies(method, path);
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), body));
  }
  // Lets the named poller run a few full cycles.
  void let_cycles_pass(const std::string& poll_path, std::size_t cycles = 3) {
    auto seen = requests("GET", poll_path).size();
    ASSERT_TRUE(wait_until([&] { return requests("GET", poll_path).size() >= seen + cycles; }));
  }

  // The overlay's Stop as its page calls it; the answer ("null" or the
  // message) and whether the overlay was still there when it came.
  struct StopAnswer {
    std::string text;
    bool overlay_left;
  };
  std::future<StopAnswer> stop_overlay() {
    auto answer = std::make_shared<std::promise<StopAnswer>>();
    auto future = answer->get_future();
    backend_->sync([&] {
      overlay_stop(*app_, [this, answer](os::Result<shell::Json> stopped) {
        answer->set_value({stopped ? stopped->dump() : stopped.error().message, app_->window("overlay").has_value()});
      });
    });
    return future;
  }

  std::vector<std::string> preview_windows() const {
    std::vector<std::string> out;
    for (auto& label : backend_->windows()) {
      if (label.rfind("preview-", 0) == 0) out.push_back(label);
    }
    return out;
  }

  std::filesystem::path script_path_;
  json answers_;
  std::shared_ptr<HeadlessBackend> backend_;
  std::unique_ptr<shell::App> app_;
  std::thread loop_;
  std::shared_ptr<LocalModeState> state_;
  PortCell port_cell_;
};

const std::string OVERLAY = "/api/operator/desktop/overlay";
const std::string DOCK = "/api/browser-sidecar/shell/windows";
const std::string PREVIEWS = "/api/workspaces/preview/windows";
const std::string VISIBLE_TRUE = R"({"visible":true})";
const std::string VISIBLE_FALSE = R"({"visible":false})";
const std::string OPENED = R"({"state":"opened"})";
const std::string CLOSED = R"({"state":"closed"})";

TEST_F(LocalWindowsTest, OverlayIsShownWhileWantedAndClosedOtherwise) {
  answer("GET " + OVERLAY, {{"show", true}});
  start();
  ASSERT_TRUE(settled([&] { return backend_->window("overlay").has_value(); }));
  auto window = *backend_->window("overlay");
  EXPECT_EQ(window.title, "Tavo is in control");
  EXPECT_DOUBLE_EQ(window.logical_size.width, 460);
  EXPECT_DOUBLE_EQ(window.logical_size.height, 44);
  EXPECT_DOUBLE_EQ(window.position.x, 730);
  EXPECT_DOUBLE_EQ(window.position.y, 8);
  EXPECT_FALSE(window.options.decorations);
  EXPECT_FALSE(window.options.resizable);
  EXPECT_FALSE(window.options.focused);
  EXPECT_FALSE(window.focused);
  EXPECT_TRUE(window.options.skip_taskbar);
  EXPECT_TRUE(window.always_on_top);
  auto page = backend_->webview("overlay");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->window, "overlay");
  EXPECT_EQ(page->url, "shell://app.localhost/overlay.html");
  EXPECT_TRUE(page->app_interface);
  ASSERT_TRUE(wait_until([&] { return count_body("POST", OVERLAY, VISIBLE_TRUE) >= 2; }));

  // Hidden by someone else: the next cycle shows it again and puts it back on top.
  backend_->sync([&] {
    auto overlay = app_->window("overlay");
    (void)overlay->hide();
    (void)overlay->set_always_on_top(false);
  });
  ASSERT_TRUE(wait_until([&] {
    auto w = backend_->window("overlay");
    return w && w->visible && w->always_on_top;
  }));

  // A string "true" is not a wish: closed, and no report from then on.
  answer("GET " + OVERLAY, {{"show", "true"}});
  ASSERT_TRUE(wait_until([&] { return !backend_->window("overlay"); }));
  auto reports = bodies("POST", OVERLAY).size();
  let_cycles_pass(OVERLAY);
  EXPECT_EQ(bodies("POST", OVERLAY).size(), reports);
  EXPECT_EQ(count_body("POST", OVERLAY, VISIBLE_FALSE), 0u);

  // The user closes it while it is still wanted: it comes back.
  answer("GET " + OVERLAY, {{"show", true}});
  ASSERT_TRUE(settled([&] { return backend_->window("overlay").has_value(); }));
  backend_->request_close("overlay");
  ASSERT_TRUE(settled([&] { return backend_->window("overlay").has_value(); }));

  // Failed polls close it too: an error status, then trailing text.
  answer("GET " + OVERLAY, {{"show", true}}, 500);
  ASSERT_TRUE(wait_until([&] { return !backend_->window("overlay"); }));
  answer("GET " + OVERLAY, {{"show", true}});
  ASSERT_TRUE(settled([&] { return backend_->window("overlay").has_value(); }));
  answer_text("GET " + OVERLAY, R"({"show":true} x)");
  ASSERT_TRUE(wait_until([&] { return !backend_->window("overlay"); }));
}

// Nothing asked for and nothing shown: the pollers keep polling, but the
// main thread is not woken for them. (The sidecar posts every answer it
// parses, so here it gets none it can parse.)
TEST_F(LocalWindowsTest, IdlePollersLeaveTheMainThreadAlone) {
  answer("GET " + PREVIEWS, {{"windows", json::array()}});
  answer("GET " + DOCK, json::object(), 404);
  start();
  let_cycles_pass(OVERLAY, 2);
  let_cycles_pass(PREVIEWS, 2);
  const auto posted = backend_->posted_count();
  let_cycles_pass(OVERLAY);
  let_cycles_pass(PREVIEWS);
  let_cycles_pass(DOCK);
  EXPECT_EQ(backend_->posted_count(), posted);

  // Once a preview is shown, emptying the list still closes it.
  answer("GET " + PREVIEWS, {{"windows", json::array({preview(ID_A, 5173)})}});
  ASSERT_TRUE(settled([&] { return backend_->window("preview-" + ID_A).has_value(); }));
  answer("GET " + PREVIEWS, {{"windows", json::array()}});
  ASSERT_TRUE(wait_until([&] { return preview_windows().empty(); }));
  let_cycles_pass(PREVIEWS, 2);
  const auto after = backend_->posted_count();
  let_cycles_pass(PREVIEWS);
  EXPECT_EQ(backend_->posted_count(), after);
}

TEST_F(LocalWindowsTest, OverlayReportsFalseWhenTheMainThreadIsHeld) {
  answer("GET " + OVERLAY, {{"show", true}});
  auto options = fast_options();
  options.timings.overlay_wait = 100ms;
  start(options);
  ASSERT_TRUE(wait_until([&] { return count_body("POST", OVERLAY, VISIBLE_TRUE) >= 1; }));
  // The main thread stays held until the poller has given up on it and said so.
  bool reported = backend_->sync_value(
      [&] { return wait_until([&] { return count_body("POST", OVERLAY, VISIBLE_FALSE) >= 1; }); });
  EXPECT_TRUE(reported);
  EXPECT_TRUE(backend_->window("overlay").has_value());
}

TEST_F(LocalWindowsTest, StopReachesTheBackendAndClosesTheOverlay) {
  // Before Local Mode there is nothing to stop, and nothing is asked.
  EXPECT_EQ(stop_overlay().get().text, "Local Mode isn't running");

  answer("GET " + OVERLAY, {{"show", true}});
  auto url = start();
  ASSERT_TRUE(settled([&] { return backend_->window("overlay").has_value(); }));

  answer("POST /api/operator/desktop/stop", {{"error", "busy"}}, 500);
  auto refused = stop_overlay().get();
  EXPECT_EQ(refused.text, "the local backend didn't answer");
  EXPECT_TRUE(refused.overlay_left) << "the overlay stays when the stop failed";

  answer("POST /api/operator/desktop/stop", {{"ok", true}});
  auto stopped = stop_overlay().get();
  EXPECT_EQ(stopped.text, "null");
  EXPECT_FALSE(stopped.overlay_left);
  auto stops = requests("POST", "/api/operator/desktop/stop");
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops.back().value("body", ""), "{}");
  EXPECT_NE(url.find("local=" + stops.back()["headers"].value("X-Tavo-Shell", "?")), std::string::npos);
}

TEST_F(LocalWindowsTest, StopOnAWorkspaceConnectionsBackendAddressesThatBackend) {
  auto config = dir_ / "connection.json";
  ASSERT_TRUE(os::write_file_atomic(config, R"({"url":"wss://example.org/node"})"));
  auto connection = start_workspace_connection(context_, config);
  ASSERT_TRUE(connection) << connection.error().message;
  std::string token = (*connection)->backend->token;
  keep_workspace_connection(*state_, std::move(connection).value());
  auto url = start();
  EXPECT_NE(url.find("local=" + token), std::string::npos);

  EXPECT_EQ(stop_overlay().get().text, "null");
  auto stops = requests("POST", "/api/operator/desktop/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0]["headers"].value("X-Tavo-Shell", ""), token);
}

TEST_F(LocalWindowsTest, ATricklingBackendNeverHoldsTheMainThread) {
  const ScriptedBackend::Reply trickled{R"({"ok":true})", 2500ms};
  ScriptedBackend fake({
      {"GET " + PREVIEWS, {json{{"windows", json::array({preview(ID_A, 5173)})}}.dump()}},
      {"POST " + PREVIEWS + "/" + ID_A, trickled},
      {"POST /api/operator/desktop/stop", trickled},
      {"GET " + OVERLAY, trickled},
      {"GET " + DOCK, trickled},
  });
  install_local_windows(*app_, *state_, fast_options());
  app_->state<LocalWindows>()->start_pollers(fake.port(), std::string(64, 'a'));
  const std::string a = "preview-" + ID_A;
  ASSERT_TRUE(settled([&] { return backend_->window(a).has_value(); }));

  // How long the loop takes to run a posted no-op, sampled while the
  // trickling requests are under way.
  using Clock = std::chrono::steady_clock;
  auto worst = Clock::duration::zero();
  auto held = [&](const std::function<void()>& action) {
    auto began = Clock::now();
    action();
    worst = std::max(worst, Clock::now() - began);
  };
  auto stop = std::make_shared<std::promise<std::string>>();
  held([&] {
    backend_->sync([&] {
      overlay_stop(*app_, [stop](os::Result<shell::Json> r) { stop->set_value(r ? r->dump() : r.error().message); });
    });
  });
  held([&] { backend_->request_close(a); });
  ASSERT_TRUE(wait_until([&] { return fake.asked("POST /api/operator/desktop/stop") == 1; }));
  ASSERT_TRUE(wait_until([&] { return fake.asked("POST " + PREVIEWS + "/" + ID_A) >= 1; }));
  for (auto end = Clock::now() + 3s; Clock::now() < end;) {
    held([&] { app_->post_to_main([] {}).wait(); });
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(worst, 500ms);

  // The Stop still gets its answer, once the deadline has ended the request.
  auto answered = stop->get_future();
  ASSERT_EQ(answered.wait_for(LOCAL_HTTP_DEADLINE + 2s), std::future_status::ready);
  EXPECT_EQ(answered.get(), "the local backend didn't answer");
}

TEST_F(LocalWindowsTest, DockIsCreatedMovedRenavigatedAndRemoved) {
  answer("GET " + DOCK, dock("https://example.org", 10, 0, 300, 200));
  start();
  ASSERT_TRUE(wait_until([&] { return backend_->webview("sidecar-dock").has_value(); }));
  auto view = *backend_->webview("sidecar-dock");
  EXPECT_EQ(view.window, "main");
  EXPECT_EQ(view.url, "https://example.org/");
  EXPECT_FALSE(view.app_interface);
  EXPECT_DOUBLE_EQ(view.position.x, 10);
  EXPECT_DOUBLE_EQ(view.position.y, 36);
  EXPECT_DOUBLE_EQ(view.size.width, 300);
  EXPECT_DOUBLE_EQ(view.size.height, 200);
  // The roaming folder: under XDG_CONFIG_HOME here, the known folder on Windows.
  auto profile = os::app_folders("net.example.tavo-test").roaming_data / "browser-sidecar-profile";
  EXPECT_EQ(view.data_dir, profile);
  EXPECT_TRUE(std::filesystem::is_directory(profile));

  // The page the user reaches stays while the backend repeats the same URL;
  // the dock opens no windows and never leaves the web.
  EXPECT_TRUE(backend_->navigation("sidecar-dock", "https://example.org/reached"));
  for (const char* refused : {"file:///etc/passwd", "shell://app.localhost/index.html", "about:config"}) {
    EXPECT_FALSE(backend_->navigation("sidecar-dock", refused)) << refused;
  }
  EXPECT_FALSE(backend_->navigation("sidecar-dock", "https://example.org/popup", true));
  let_cycles_pass(DOCK);
  EXPECT_EQ(backend_->webview("sidecar-dock").value().url, "https://example.org/reached");

  // Moved 36 px lower than asked, on every answer; a broken answer changes nothing.
  answer("GET " + DOCK, dock("https://example.org", -20, 100, 40, 40));
  ASSERT_TRUE(wait_until([&] { return backend_->webview("sidecar-dock").value().position.y == 136; }));
  view = *backend_->webview("sidecar-dock");
  EXPECT_DOUBLE_EQ(view.position.x, -20);
  EXPECT_DOUBLE_EQ(view.size.width, 40);
  EXPECT_EQ(view.url, "https://example.org/reached");
  answer_text("GET " + DOCK, "not json");
  let_cycles_pass(DOCK);
  EXPECT_TRUE(backend_->webview("sidecar-dock").has_value());

  // A different URL navigates it; geometry beyond any screen is clamped.
  answer("GET " + DOCK, dock("https://example.org/next", 0, 0, 1e9, 300));
  ASSERT_TRUE(wait_until([&] { return backend_->webview("sidecar-dock").value().url == "https://example.org/next"; }));
  EXPECT_DOUBLE_EQ(backend_->webview("sidecar-dock").value().size.width, DOCK_MAX_EXTENT);

  // An answer that describes no dock removes it; the same URL later makes a fresh one.
  answer("GET " + DOCK, dock("file:///etc/passwd", 0, 0, 300, 300));
  ASSERT_TRUE(wait_until([&] { return !backend_->webview("sidecar-dock"); }));
  answer("GET " + DOCK, dock("https://example.org/next", 0, 0, 300, 300));
  ASSERT_TRUE(wait_until([&] { return backend_->webview("sidecar-dock").has_value(); }));
  EXPECT_EQ(backend_->webview("sidecar-dock").value().url, "https://example.org/next");
  answer("GET " + DOCK, json::object());
  ASSERT_TRUE(wait_until([&] { return !backend_->webview("sidecar-dock"); }));
}

TEST_F(LocalWindowsTest, DockWithoutItsProfileFolderKeepsNothingAndSaysSoOnce) {
  // The folder can't be made: a file stands where its parent should be (the
  // roaming folder: under XDG_CONFIG_HOME here, the known folder on Windows).
  const auto roaming = os::app_folders("net.example.tavo-test").roaming_data;
  std::error_code ec;
  std::filesystem::remove_all(roaming, ec);
  ASSERT_TRUE(os::write_file_atomic(roaming, "not a folder"));
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } cleanup{roaming};
  answer("GET " + DOCK, dock("https://example.org", 10, 0, 300, 200));
  ::testing::internal::CaptureStderr();
  start();
  bool made = wait_until([&] { return backend_->webview("sidecar-dock").has_value(); });
  std::optional<shell::headless::WebViewRecord> view;
  if (made) {
    view = backend_->webview("sidecar-dock");
    answer("GET " + DOCK, json::object());
    made = wait_until([&] { return !backend_->webview("sidecar-dock"); });
    answer("GET " + DOCK, dock("https://example.org", 10, 0, 300, 200));
    made = made && wait_until([&] { return backend_->webview("sidecar-dock").has_value(); });
  }
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(made) << "the dock is made all the same";
  EXPECT_TRUE(view->ephemeral_profile);
  EXPECT_FALSE(view->data_dir.has_value());
  const std::string note = "the sidecar dock's profile folder is unusable";
  const auto first = said.find(note);
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(note, first + 1), std::string::npos) << "said once: " << said;
  EXPECT_NE(said.find(os::path_to_utf8(roaming)), std::string::npos) << "names the folder: " << said;
}

TEST_F(LocalWindowsTest, TheLastParsedDockAnswerWinsOverAQueuedOne) {
  auto options = fast_options();
  options.timings.task_wait = 20ms;
  answer("GET " + DOCK, dock("https://example.org", 0, 0, 300, 200));
  install_local_windows(*app_, *state_, options);
  // The main thread is busy while the poller hears "a dock", then "no dock":
  // the queued creation must not be the last word, not even for a moment.
  std::future<bool> dock_after_queue;
  backend_->sync([&] {
    ASSERT_TRUE(start_local(*state_));
    auto seen = requests("GET", DOCK).size();
    ASSERT_TRUE(wait_until([&] { return requests("GET", DOCK).size() >= seen + 2; }));
    answer("GET " + DOCK, {{"dock", nullptr}});
    seen = requests("GET", DOCK).size();
    ASSERT_TRUE(wait_until([&] { return requests("GET", DOCK).size() >= seen + 3; }));
    // Runs after everything the poller queued meanwhile.
    dock_after_queue = app_->post_to_main([&] { return app_->webview("sidecar-dock").has_value(); });
  });
  EXPECT_FALSE(dock_after_queue.get());
}

TEST_F(LocalWindowsTest, PreviewWindowsFollowTheBackendsList) {
  json bad_entries = json::array({preview("0123", 5173), {{"id", std::string(32, 'c')}, {"port", 5174},
                                                          {"url", "http://127.0.0.1:5175/"}},
                                  {{"id", std::string(32, 'd')}, {"port", "5176"}, {"url", "http://127.0.0.1:5176/"}}});
  json list = json::array({preview(ID_A, 5173), preview(ID_B, 5180)});
  for (auto& bad : bad_entries) list.push_back(bad);
  answer("GET " + PREVIEWS, {{"windows", list}});
  start();
  const std::string a = "preview-" + ID_A, b = "preview-" + ID_B;
  ASSERT_TRUE(settled([&] { return backend_->window(a) && backend_->window(b); }));
  EXPECT_EQ(preview_windows().size(), 2u) << "invalid entries open nothing";
  auto window = *backend_->window(b);
  EXPECT_EQ(window.title, "Tavo preview \u00B7 127.0.0.1:5180");
  EXPECT_DOUBLE_EQ(window.logical_size.width, 1100);
  EXPECT_DOUBLE_EQ(window.logical_size.height, 760);
  ASSERT_TRUE(window.options.min_inner_size);
  EXPECT_DOUBLE_EQ(window.options.min_inner_size->width, 320);
  EXPECT_DOUBLE_EQ(window.options.min_inner_size->height, 240);
  EXPECT_EQ(backend_->webview(b).value().url, "http://127.0.0.1:5180/");
  EXPECT_FALSE(backend_->webview(b).value().app_interface);
  ASSERT_TRUE(wait_until([&] { return count_body("POST", PREVIEWS + "/" + ID_B, OPENED) >= 2; }));

  // Its page fills the window when the window is resized.
  backend_->resize(b, {800, 600});
  EXPECT_DOUBLE_EQ(backend_->webview(b).value().size.width, 800);
  EXPECT_DOUBLE_EQ(backend_->webview(b).value().size.height, 600);

  // Its page stays on its own server and opens no windows.
  EXPECT_TRUE(backend_->navigation(b, "http://127.0.0.1:5180/other"));
  EXPECT_TRUE(backend_->navigation(b, "about:blank"));
  for (const char* refused : {"http://127.0.0.1:5173/", "https://127.0.0.1:5180/", "http://localhost:5180/"}) {
    EXPECT_FALSE(backend_->navigation(b, refused)) << refused;
  }
  EXPECT_FALSE(backend_->navigation(b, "http://127.0.0.1:5180/popup", true));

  // Made shown and with the focus; from then on left as the user leaves it,
  // so a listed preview never takes the keyboard or comes back by itself.
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  backend_->sync([&] { (void)app_->window(a)->hide(); });
  backend_->focus(a, false);
  backend_->focus(b, false);
  backend_->focus("main", true);
  let_cycles_pass(PREVIEWS);
  backend_->sync([] {});
  EXPECT_FALSE(backend_->window(a)->visible);
  EXPECT_FALSE(backend_->window(a)->focused);
  EXPECT_FALSE(backend_->window(b)->focused);
  EXPECT_TRUE(backend_->window("main")->focused);
  EXPECT_GE(count_body("POST", PREVIEWS + "/" + ID_A, OPENED), 3u) << "still reported on every cycle";

  // Closed by the user while still listed: "closed", then opened again.
  auto opened_before = count_body("POST", PREVIEWS + "/" + ID_A, OPENED);
  backend_->request_close(a);
  ASSERT_TRUE(wait_until([&] { return count_body("POST", PREVIEWS + "/" + ID_A, CLOSED) == 1; }));
  ASSERT_TRUE(settled([&] { return backend_->window(a).has_value(); }));
  ASSERT_TRUE(wait_until([&] { return count_body("POST", PREVIEWS + "/" + ID_A, OPENED) > opened_before; }));

  // Dropped from the list: closed by the shell and reported once.
  answer("GET " + PREVIEWS, {{"windows", json::array({preview(ID_A, 5173)})}});
  // The window is gone before its destroyed event reports it.
  ASSERT_TRUE(wait_until([&] { return count_body("POST", PREVIEWS + "/" + ID_B, CLOSED) == 1; }));
  EXPECT_FALSE(backend_->window(b));
  EXPECT_TRUE(backend_->window(a).has_value());

  // A listed window keeps its page when the entry's url changes.
  answer("GET " + PREVIEWS, {{"windows", json::array({{{"id", ID_A}, {"port", 5173},
                                                       {"url", "http://127.0.0.1:5173/changed"}}})}});
  let_cycles_pass(PREVIEWS);
  EXPECT_EQ(backend_->webview(a).value().url, "http://127.0.0.1:5173/");

  // No "windows" array at all: everything closes.
  answer("GET " + PREVIEWS, {{"previews", json::array({preview(ID_A, 5173)})}});
  ASSERT_TRUE(wait_until([&] { return count_body("POST", PREVIEWS + "/" + ID_A, CLOSED) == 2; }));
  EXPECT_TRUE(preview_windows().empty());
  let_cycles_pass(PREVIEWS);
  EXPECT_EQ(count_body("POST", PREVIEWS + "/" + ID_A, CLOSED), 2u) << "\"closed\" is not repeated";
  EXPECT_EQ(count_body("POST", PREVIEWS + "/" + ID_B, CLOSED), 1u);
}

TEST_F(LocalWindowsTest, APreviewComesToTheFrontWhenItIsNewlyListedOnly) {
  // A preview window that is there, hidden and without the focus, when the
  // backend's list first names it.
  const std::string a = "preview-" + ID_A;
  backend_->sync([&] {
    shell::WindowOptions options;
    options.label = a;
    options.visible = false;
    options.focused = false;
    ASSERT_TRUE(app_->create_window(options));
  });
  answer("GET " + PREVIEWS, {{"windows", json::array({preview(ID_A, 5173)})}});
  start();
  ASSERT_TRUE(settled([&] { return count_body("POST", PREVIEWS + "/" + ID_A, OPENED) >= 1; }));
  EXPECT_TRUE(backend_->window(a)->visible);
  EXPECT_TRUE(backend_->window(a)->focused);

  // Listed again and again: the user's focus stays where they put it.
  backend_->focus(a, false);
  backend_->focus("main", true);
  let_cycles_pass(PREVIEWS);
  backend_->sync([] {});
  EXPECT_FALSE(backend_->window(a)->focused);
  EXPECT_TRUE(backend_->window("main")->focused);
}

TEST_F(LocalWindowsTest, WhenTheBackendStopsAnsweringOnlyTheOverlayGoes) {
  answer("GET " + OVERLAY, {{"show", true}});
  answer("GET " + DOCK, dock("https://example.org", 0, 0, 300, 200));
  answer("GET " + PREVIEWS, {{"windows", json::array({preview(ID_A, 5173)})}});
  start();
  ASSERT_TRUE(wait_until([&] {
    return backend_->window("overlay") && backend_->webview("sidecar-dock") && backend_->window("preview-" + ID_A);
  }));
  stop_local_children(*state_);
  ASSERT_TRUE(wait_until([&] { return !backend_->window("overlay"); }));
  std::this_thread::sleep_for(200ms);  // several cycles of the other two pollers
  EXPECT_TRUE(backend_->webview("sidecar-dock").has_value());
  EXPECT_TRUE(backend_->window("preview-" + ID_A).has_value());
}

TEST_F(LocalWindowsTest, AnswersWithBytesAfterANulChangeNothing) {
  const std::string nul_tail = std::string(1, '\0') + " trailing garbage";
  answer_text("GET " + OVERLAY, R"({"show":true})" + nul_tail);
  answer("GET " + DOCK, dock("https://example.org", 0, 0, 300, 200));
  answer("GET " + PREVIEWS, {{"windows", json::array({preview(ID_A, 5173)})}});
  start();
  ASSERT_TRUE(settled([&] { return backend_->webview("sidecar-dock") && backend_->window("preview-" + ID_A); }));

  answer_text("GET " + DOCK, dock("https://example.org/next", 0, 0, 300, 200).dump() + nul_tail);
  answer_text("GET " + PREVIEWS, R"({"windows":[]})" + nul_tail);
  let_cycles_pass(OVERLAY);
  let_cycles_pass(DOCK);
  let_cycles_pass(PREVIEWS);
  backend_->sync([] {});
  EXPECT_FALSE(backend_->window("overlay"));
  EXPECT_EQ(backend_->webview("sidecar-dock").value().url, "https://example.org/");
  EXPECT_TRUE(backend_->window("preview-" + ID_A));
}

}  // namespace
}  // namespace tavo
