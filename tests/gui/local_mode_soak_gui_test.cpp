// The real tavo in Local Mode over time, on the X display. A backend that
// never says it is ready: the window answers the window manager's pings all
// through the wait, and a close ends Tavo and the backend at once. A backend
// that opens and closes hundreds of preview windows: Tavo's memory and its
// window-state file come back to where they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/net.hpp"
#include "platform/os/process.hpp"
#include "platform/os/random.hpp"
#include "platform/window-shell/services/window_state.hpp"
#include "tests/fixtures/test_backend_log.hpp"
#include "tests/gui/x_tools.hpp"

// Last: Xlib's macros (Status, None …) would change the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using namespace gui_tests;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path TAVO = fs::path(TAVO_BINARY_DIR) / "src" / "tavo";
const fs::path BACKEND = fs::path(TAVO_BINARY_DIR) / "tests" / "fixtures" / "tavo-test-backend";

// Private memory of a process in kB (RssAnon: its heap and other anonymous
// pages; the shared libraries' pages in RSS come and go with the system).
long private_kb(std::int64_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  return -1;
}

// The window manager's side of the X protocol, as far as these tests need it.
class WindowManagerSide {
 public:
  WindowManagerSide() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    // Answers to pings come back to the root window.
    XSelectInput(display_, root_, SubstructureNotifyMask);
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(display_, "_NET_WM_PING", False);
    delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  }
  ~WindowManagerSide() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  bool takes_pings(Window window) {
    Atom* atoms = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(display_, window, &atoms, &count)) {
      found = std::find(atoms, atoms + count, ping_) != atoms + count;
      XFree(atoms);
    }
    return found;
  }

  // How long the window's client took to answer one ping; none within the limit.
  std::optional<std::chrono::milliseconds> ping(Window window, std::chrono::milliseconds limit) {
    const long stamp = ++stamp_;
    send(window, ping_, stamp);
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols_ &&
            static_cast<Atom>(event.xclient.data.l[0]) == ping_ && event.xclient.data.l[1] == stamp) {
          return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  // The user closes the window from its frame.
  void close(Window window) { send(window, delete_, CurrentTime); }

 private:
  void send(Window window, Atom protocol, long stamp) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(protocol);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Atom protocols_ = 0, ping_ = 0, delete_ = 0;
  long stamp_ = 1000;
};

// A loopback web server for the previews: one small page for every request.
class PreviewServer {
 public:
  PreviewServer() {
    auto bound = os::TcpListener::bind("127.0.0.1", 0);
    if (!bound) return;
    listener_ = std::move(bound).value();
    port_ = listener_.port();
    thread_ = std::thread([this] {
      while (!stop_) {
        auto stream = listener_.accept(100ms);
        if (!stream) continue;
        char buffer[4096];
        (void)stream->read_some(buffer, sizeof buffer, 2s);
        const std::string page = "<!doctype html><title>preview</title><h1>A preview</h1>";
        (void)stream->write_all("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        stream->close();
      }
    });
  }
  ~PreviewServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  os::TcpListener listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class LocalModeSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "no X display (run under xvfb-run)";
    ASSERT_TRUE(fs::exists(TAVO));
    dir_ = os::temp_dir() / ("tavo-soak-gui-" + os::random_hex(6));
    bool made = false;
    env_ = private_user_env(dir_, made);
    ASSERT_TRUE(made);
    log_ = dir_ / "backend-log.jsonl";
    script_ = dir_ / "backend-script.json";
    ASSERT_TRUE(os::write_file_atomic(script_, "{}"));
    env_.insert(env_.end(), {{"TAVO_LOCAL_BACKEND", BACKEND.string()},
                             {"TAVO_TEST_BACKEND_LOG", log_.string()},
                             {"TAVO_TEST_BACKEND_SCRIPT", script_.string()}});
  }
  void TearDown() override {
    if (tavo_.valid()) tavo_.kill_and_wait();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void start_tavo(std::vector<std::pair<std::string, std::string>> extra_env) {
    auto env = env_;
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    auto child = os::Child::start(os::ProcessOptions{
        .program = TAVO, .args = {"--local"}, .env_add = std::move(env), .capture_stdout = false});
    ASSERT_TRUE(child) << child.error().message;
    tavo_ = std::move(child).value();
  }

  std::vector<json> log(const std::string& kind) const { return tavo::testing::test_backend_log(log_, kind); }

  // The ids the poller reported in one state ("opened" or "closed").
  std::set<std::string> reported(const std::string& state) const {
    std::set<std::string> ids;
    const std::string prefix = "/api/workspaces/preview/windows/";
    for (const auto& r : log("request")) {
      const std::string path = r.value("path", "");
      if (r.value("method", "") == "POST" && path.starts_with(prefix) &&
          r.value("body", "").find(state) != std::string::npos)
        ids.insert(path.substr(prefix.size()));
    }
    return ids;
  }

  void list_previews(const std::vector<std::string>& ids, std::uint16_t port) {
    json windows = json::array();
    for (const auto& id : ids)
      windows.push_back({{"id", id}, {"port", port}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/"}});
    json script{{"GET /api/workspaces/preview/windows", {{"status", 200}, {"json", {{"windows", windows}}}}}};
    ASSERT_TRUE(os::write_file_atomic(script_, script.dump()));
  }

  // Opens and closes `count` previews, `batch` at a time, each seen by the
  // backend as opened and then as closed.
  void churn(std::uint16_t port, int count, int batch) {
    for (int done = 0; done < count; done += batch) {
      std::vector<std::string> ids;
      for (int i = 0; i < batch; ++i) ids.push_back(os::random_hex(16));
      list_previews(ids, port);
      ASSERT_TRUE(eventually([&] {
        auto opened = reported("opened");
        return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return opened.count(id) > 0; });
      }, 60s)) << "the previews did not open (" << done << " so far)";
      list_previews({}, port);
      ASSERT_TRUE(eventually([&] {
        auto closed = reported("closed");
        return std::all_of(ids.begin(), ids.end(), [&](const auto& id) { return closed.count(id) > 0; });
      }, 60s)) << "the previews did not close (" << done << " so far)";
    }
  }

  fs::path dir_, log_, script_;
  std::vector<std::pair<std::string, std::string>> env_;
  os::Child tavo_;
};

std::optional<Window> main_window() {
  auto id = find_window("Tavo");
  if (!id) return std::nullopt;
  return static_cast<Window>(std::stoul(*id));
}

TEST_F(LocalModeSoak, ASilentBackendLeavesTheWindowAnsweringAndAClosePromptlyEndsAll) {
  WindowManagerSide wm;
  ASSERT_TRUE(wm.ok());
  start_tavo({{"TAVO_TEST_BACKEND_MODE", "silent"}});
  ASSERT_TRUE(eventually([&] { return !log("start").empty(); })) << "no backend started";
  const auto backend_pid = log("start").front().at("pid").get<std::int64_t>();
  std::optional<Window> window;
  ASSERT_TRUE(eventually([&] { return (window = main_window()).has_value(); }, 20s))
      << "the main window did not show while the backend started";
  ASSERT_TRUE(wm.takes_pings(*window));

  // Three seconds of pings, one every 50 ms, all within the start's wait.
  std::vector<long> answers;
  const auto until = Clock::now() + 3s;
  while (Clock::now() < until) {
    auto took = wm.ping(*window, 2s);
    ASSERT_TRUE(took) << "no answer to a ping after " << answers.size() << " answers";
    answers.push_back(took->count());
    std::this_thread::sleep_for(50ms);
  }
  std::vector<long> sorted = answers;
  std::sort(sorted.begin(), sorted.end());
  const long slowest = sorted.back(), p95 = sorted[sorted.size() * 95 / 100];
  std::printf("pings answered: %zu, 95%% within %ld ms, slowest %ld ms\n", answers.size(), p95, slowest);
  // A busy machine may hold any program back now and then; a held loop
  // answers none of them.
  EXPECT_LE(p95, 100) << "the window answered slowly while the backend started";
  EXPECT_LE(slowest, 500) << "the window answered slowly while the backend started";
  EXPECT_FALSE(tavo_.try_wait()) << "tavo ended during the start";
  EXPECT_TRUE(os::process_exists(backend_pid));

  const auto closed_at = Clock::now();
  wm.close(*window);
  auto ended = tavo_.wait_for(10s);
  ASSERT_TRUE(ended) << "tavo did not end after the close";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed_at);
  std::printf("ended %lld ms after the close\n", static_cast<long long>(took.count()));
  EXPECT_LT(took, 2s);
  EXPECT_EQ(ended->code, 0);
  EXPECT_FALSE(os::process_exists(backend_pid)) << "the backend outlived Tavo";
}

TEST_F(LocalModeSoak, TwoHundredPreviewsLeaveMemoryAndTheWindowStateFileWhereTheyWere) {
  PreviewServer server;
  ASSERT_NE(server.port(), 0);
  start_tavo({});
  ASSERT_TRUE(eventually([&] { return main_window().has_value(); }, 20s));
  ASSERT_TRUE(eventually([&] { return !log("request").empty(); })) << "the pollers did not start";

  // The first previews load what every later one shares, and the threads of
  // their reports give the allocator its arenas.
  churn(server.port(), 40, 8);
  std::this_thread::sleep_for(5s);
  const long before = private_kb(tavo_.pid());
  ASSERT_GT(before, 0);

  constexpr int PREVIEWS = 200;
  churn(server.port(), PREVIEWS, 8);
  std::this_thread::sleep_for(5s);
  const long after = private_kb(tavo_.pid());
  std::printf("private memory before %ld kB, after %d previews %ld kB: %+.1f kB a preview\n", before, PREVIEWS,
              after, double(after - before) / PREVIEWS);
  EXPECT_LT(after - before, 5 * 1024) << "Tavo kept what the previews left behind";

  const fs::path state = dir_ / "config" / "net.brevint.tavo" / ".window-state.json";
  auto text = os::read_file(state);
  ASSERT_TRUE(text) << state;
  auto saved = shell::parse_window_states(*text);
  std::printf("window-state file: %zu entries, %zu bytes\n", saved.size(), text->size());
  EXPECT_TRUE(saved.count("main"));
  EXPECT_LE(saved.size(), 33u);

  auto main = main_window();
  ASSERT_TRUE(main);
  WindowManagerSide wm;
  wm.close(*main);
  auto ended = tavo_.wait_for(20s);
  ASSERT_TRUE(ended) << "tavo did not end";
  EXPECT_EQ(ended->code, 0);
}

}  // namespace
