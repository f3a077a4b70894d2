// Tavo as a person uses it, on the real program in the X display: clicks with
// xdotool, what the window shows read from screenshots, what the backend saw
// read from the test backend's request log. Each test is a fresh user with its
// own HOME and XDG folders; every wait polls against a deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/fixtures/test_backend_log.hpp"
#include "tests/fixtures/instance_owner.hpp"
#include "tests/gui/tray_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string TAVO = TAVO_BINARY_DIR "/src/tavo";
const std::string BACKEND = TAVO_BINARY_DIR "/tests/fixtures/tavo-test-backend";
const std::string OPENER = TAVO_SOURCE_DIR "/tests/fixtures/record-opener.sh";
const std::string SERVICE = "https://" TAVO_SERVICE_HOST;
constexpr int TITLE_BAR = 36;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Output of a command line built from our own values only.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Pixel {
  int r = 0, g = 0, b = 0;
};

// A screenshot of the whole screen as raw RGB.
class Shot {
 public:
  Shot(const fs::path& png) {
    capture("import -window root " + quoted(png.string()) + " 2>/dev/null");
    std::string dims = capture("identify -format '%w %h' " + quoted(png.string()) + " 2>/dev/null");
    std::istringstream(dims) >> width_ >> height_;
    rgb_ = capture("convert " + quoted(png.string()) + " -depth 8 rgb:- 2>/dev/null");
    if (rgb_.size() != std::size_t(width_) * height_ * 3) width_ = height_ = 0;
  }
  bool ok() const { return width_ > 0; }
  Pixel at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    auto i = (std::size_t(y) * width_ + x) * 3;
    return {static_cast<unsigned char>(rgb_[i]), static_cast<unsigned char>(rgb_[i + 1]),
            static_cast<unsigned char>(rgb_[i + 2])};
  }
  // Mean brightness 0…255 of a rectangle.
  double brightness(const Rect& r) const {
    double sum = 0;
    long n = 0;
    for (int y = r.y; y < r.y + r.h; y += 4)
      for (int x = r.x; x < r.x + r.w; x += 4) {
        Pixel p = at(x, y);
        sum += (p.r + p.g + p.b) / 3.0;
        ++n;
      }
    return n ? sum / n : 0;
  }

 private:
  int width_ = 0, height_ = 0;
  std::string rgb_;
};

class TavoUser : public ::testing::Test {
 protected:
  // The tray's menu is read and clicked through a StatusNotifier host on a
  // bus of its own, which every Tavo started here inherits.
  static void SetUpTestSuite() {
    auto started = tray_test::TrayHost::start();
    ASSERT_TRUE(started.ok()) << started.error().message;
    TRAY = std::move(started.value()).release();
  }
  static void TearDownTestSuite() {
    delete TRAY;
    TRAY = nullptr;
  }
  static inline tray_test::TrayHost* TRAY = nullptr;

  void SetUp() override {
    ASSERT_NE(TRAY, nullptr) << "no tray host";
    ASSERT_TRUE(fs::exists(TAVO)) << TAVO;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display";
    char tmpl[] = "/tmp/tavo-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    for (const char* sub : {".config", ".local/share/applications", ".cache", "run", "shots", "tmp"})
      fs::create_directories(home_ / sub);
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // The opener's double: xdg-open finds it through the user's default applications.
    std::ofstream(home_ / ".local/share/applications/tavo-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener double\nExec=" << OPENER
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n";
    std::ofstream(home_ / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=tavo-test-opener.desktop\n"
           "x-scheme-handler/http=tavo-test-opener.desktop\nx-scheme-handler/mailto=tavo-test-opener.desktop\n";
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Web processes and the backend end when Tavo does; give them a bounded moment.
    wait_until([&] { return processes_of_user().empty(); }, 5s);
    for (pid_t pid : processes_of_user()) kill(pid, SIGKILL);
    if (!HasFailure()) fs::remove_all(home_);
    else std::fprintf(stderr, "screenshots and logs kept in %s\n", home_.c_str());
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string name = kv.substr(0, kv.find('='));
      // Desktop-session hints would send xdg-open past the double.
      if (name == "HOME" || name.rfind("XDG_", 0) == 0 || name == "DESKTOP_SESSION" ||
          name.rfind("TAVO_", 0) == 0 || name == "BROWSER")
        continue;
      env.push_back(kv);
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (home_ / ".local/share").string());
    env.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
    env.push_back("TAVO_LOCAL_BACKEND=" + BACKEND);
    env.push_back("TAVO_TEST_BACKEND_LOG=" + log_path().string());
    env.push_back("TAVO_TEST_OPENER_LOG=" + opener_log().string());
    if (!page_script_.empty()) env.push_back("TAVO_TEST_BACKEND_PAGE_SCRIPT=" + page_script_);
    if (!redirect_.empty()) env.push_back("TAVO_TEST_BACKEND_REDIRECT=" + redirect_);
    env.push_back("TAVO_TEST_BACKEND_SCRIPT=" + backend_script().string());
    env.push_back("TMPDIR=" + (home_ / "tmp").string());
    return env;
  }

  pid_t start_tavo(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{TAVO};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment();
    // With no Tavo of this test running, this start must become the instance.
    const bool first = !tavo::testing::instance_owner(home_ / "run");
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      // Tavo must not outlive a test that dies: it would hold ctest's pipe open.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(s.data());
      for (auto& s : env) e.push_back(s.data());
      a.push_back(nullptr);
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    started_.push_back(pid);
    if (first) {
      EXPECT_TRUE(tavo::testing::wait_for_instance_owner(pid, home_ / "run"))
          << "Tavo " << pid << " does not own the instance channel: its start went to another running Tavo";
    }
    return pid;
  }

  // The exit code once the process has ended within the limit.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> code;
    wait_until(
        [&] {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) != pid) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          std::erase(started_, pid);
          return true;
        },
        limit);
    return code;
  }

  void stop_tavo(pid_t pid) {
    kill(pid, SIGTERM);
    if (!wait_exit(pid, 10s)) {
      kill(-pid, SIGKILL);
      wait_exit(pid, 5s);
    }
    ASSERT_TRUE(wait_until([&] { return processes_of_user().empty(); }, 10s)) << "Tavo left processes behind";
  }

  // Every live process that runs as this test's user (its HOME).
  std::vector<pid_t> processes_of_user() const {
    std::vector<pid_t> out;
    const std::string needle = "HOME=" + home_.string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      auto close = text.rfind(')');
      if (close == std::string::npos || text.size() < close + 3 || text[close + 2] == 'Z') continue;
      std::ifstream f(entry.path() / "environ", std::ios::binary);
      std::string env((std::istreambuf_iterator<char>(f)), {});
      std::size_t pos = 0;
      while (pos < env.size()) {
        auto end = env.find('\0', pos);
        if (env.compare(pos, (end == std::string::npos ? env.size() : end) - pos, needle) == 0) {
          out.push_back(std::stoi(name));
          break;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
      }
    }
    return out;
  }

  fs::path log_path() const { return home_ / "backend.log"; }
  // Answers the test backend gives for a path, written while Tavo runs.
  fs::path backend_script() const { return home_ / "backend-script.json"; }
  void script_backend(const json& answers) const {
    const fs::path part = backend_script().string() + ".part";
    std::ofstream(part) << answers.dump();
    fs::rename(part, backend_script());
  }
  // What is in HOME, one level deep, and in the temporary folder.
  std::set<std::string> home_and_tmp() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(home_)) out.insert(e.path().filename().string());
    for (const auto& e : fs::recursive_directory_iterator(home_ / "tmp")) out.insert(e.path().string());
    return out;
  }
  fs::path opener_log() const { return home_ / "opener.log"; }
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::ifstream in(opener_log());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The opener got each of these once and nothing else, and the app's page stayed.
  void expect_opened_exactly(const std::set<std::string>& want) const {
    EXPECT_TRUE(wait_until([&] { return opened().size() >= want.size(); }, 10s));
    std::this_thread::sleep_for(1s);  // time for an opener that should not come
    const auto got = opened();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_FALSE(reported("pagehide")) << "the app's page was left";
  }
  bool reported(const std::string& hash) const {
    auto h = reported_hashes();
    return std::find(h.begin(), h.end(), hash) != h.end();
  }

  std::vector<json> backend_log(const std::string& kind = "request") const {
    return tavo::testing::test_backend_log(log_path(), kind);
  }
  int page_requests() const {
    int n = 0;
    for (const auto& e : backend_log()) {
      std::string path = e.value("path", "");
      if (e.value("method", "") == "GET" && (path == "/" || path.rfind("/?", 0) == 0)) ++n;
    }
    return n;
  }
  std::vector<std::string> reported_hashes() const {
    std::vector<std::string> out;
    for (const auto& e : backend_log())
      if (e.value("method", "") == "POST" && e.value("path", "").rfind("/api/test/hash", 0) == 0)
        out.push_back(e.value("body", ""));
    return out;
  }

  // The main window: the visible window titled "Tavo" of this user's Tavo.
  std::optional<Rect> main_window(pid_t pid) const {
    if (auto found = main_window_id(pid)) return found->second;
    return std::nullopt;
  }
  std::optional<std::pair<std::string, Rect>> main_window_id(pid_t pid) const {
    std::istringstream ids(capture("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                   " --name '^Tavo' 2>/dev/null"));
    for (std::string id; ids >> id;) {
      std::string g = capture("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
      Rect r;
      std::istringstream lines(g);
      for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        int v = std::atoi(line.c_str() + eq + 1);
        std::string k = line.substr(0, eq);
        if (k == "X") r.x = v;
        if (k == "Y") r.y = v;
        if (k == "WIDTH") r.w = v;
        if (k == "HEIGHT") r.h = v;
      }
      if (r.w > 200 && r.h > 200) return std::make_pair(id, r);
    }
    return std::nullopt;
  }

  Shot shot(const std::string& name) { return Shot(home_ / "shots" / (name + ".png")); }

  // The X window of the link confirmation once it is shown; empty if it is not.
  std::string wait_for_confirmation() const {
    std::string dialog;
    wait_until(
        [&] {
          std::istringstream ids(capture("xdotool search --onlyvisible --name '^Open Tavo link\\?$' 2>/dev/null"));
          return static_cast<bool>(ids >> dialog);
        },
        20s);
    return dialog;
  }

  // Keys on the confirmation once it has had the focus for a second without
  // a break: Continue answers only then.
  static bool keys_on_confirmation(const std::string& dialog, const std::string& keys) {
    capture("xdotool windowactivate --sync " + dialog);
    auto since = std::chrono::steady_clock::now();
    const bool focused = wait_until(
        [&] {
          if (capture("xdotool getactivewindow").rfind(dialog, 0) != 0) since = std::chrono::steady_clock::now();
          return std::chrono::steady_clock::now() - since >= 1300ms;
        },
        20s);
    if (focused) capture("xdotool key --clearmodifiers " + keys);
    return focused;
  }

  static Rect content_of(const Rect& w) { return {w.x, w.y + TITLE_BAR, w.w, w.h - TITLE_BAR}; }

  // The test backend's page is light, the first-run page dark.
  bool shows_local_app(const Rect& w, const std::string& name) {
    Shot s = shot(name);
    Rect top = content_of(w);
    top.h = std::min(top.h - 130, 300);  // above the outside link's strip
    return s.ok() && s.brightness(top) > 200;
  }

  // The "Continue locally" card: the tall band that differs from the dark page
  // background on the right half of the two centred cards.
  std::optional<std::pair<int, int>> local_card(const Rect& w, const std::string& name) {
    Shot s = shot(name);
    if (!s.ok()) return std::nullopt;
    Rect c = content_of(w);
    int x = c.x + c.w / 2 + 140;
    Pixel bg = s.at(c.x + 5, c.y + c.h / 2);
    int best_start = 0, best_len = 0, start = -1;
    for (int y = c.y; y <= c.y + c.h; ++y) {
      Pixel p = s.at(x, y);
      bool differs = y < c.y + c.h &&
                     (std::abs(p.r - bg.r) > 4 || std::abs(p.g - bg.g) > 4 || std::abs(p.b - bg.b) > 4);
      if (differs && start < 0) start = y;
      if (!differs && start >= 0) {
        if (y - start > best_len) best_len = y - start, best_start = start;
        start = -1;
      }
    }
    if (best_len < 80) return std::nullopt;  // the cards are not shown yet
    return std::make_pair(x, best_start + best_len / 2);
  }

  static void click(int x, int y) {
    capture("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }

  // First start: the chooser, then a click on "Continue locally".
  Rect choose_local(pid_t tavo) {
    std::optional<Rect> w;
    EXPECT_TRUE(wait_until([&] { return (w = main_window(tavo)).has_value(); }, 30s)) << "no main window";
    if (!w) return {};
    std::optional<std::pair<int, int>> card;
    EXPECT_TRUE(wait_until([&] { return (card = local_card(*w, "chooser")).has_value(); }, 30s))
        << "the chooser's cards did not show";
    if (!card) return *w;
    EXPECT_EQ(page_requests(), 0) << "Local Mode started before the user chose it";
    click(card->first, card->second);
    EXPECT_TRUE(wait_until([&] { return page_requests() > 0; }, 60s)) << "the app's page was never asked for";
    EXPECT_TRUE(wait_until([&] { return shows_local_app(*w, "local-app"); }, 20s))
        << "the Local Mode app is not shown";
    return *w;
  }

  // Tavo in Local Mode with the test backend's page on screen.
  std::optional<Rect> start_local_app() {
    pid_t tavo = start_tavo({"--local"});
    std::optional<Rect> w;
    EXPECT_TRUE(wait_until([&] { return page_requests() > 0; }, 60s));
    EXPECT_TRUE(wait_until([&] { return (w = main_window(tavo)).has_value(); }, 30s));
    if (w) {
      EXPECT_TRUE(wait_until([&] { return shows_local_app(*w, "local-app"); }, 20s));
    }
    return w;
  }

  fs::path home_;
  std::vector<pid_t> started_;
  std::string page_script_;  // what the app's page runs besides its own script
  std::string redirect_;     // where the backend's redirect route sends the page
};

// A loopback port that counts the connections made to it.
class CountingPort {
 public:
  CountingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) std::abort();
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
        ++connections_;
        const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
                                 "Connection: close\r\n\r\nother";
        send(c, page.data(), page.size(), MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  ~CountingPort() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(TavoUser, ChoosesLocalModeThenRestartsStraightIntoIt) {
  pid_t tavo = start_tavo();
  choose_local(tavo);
  if (HasFailure()) return;
  stop_tavo(tavo);

  // The choice was stored: no chooser this time.
  int before = page_requests();
  pid_t again = start_tavo();
  EXPECT_TRUE(wait_until([&] { return page_requests() > before; }, 60s));
  std::optional<Rect> w;
  ASSERT_TRUE(wait_until([&] { return (w = main_window(again)).has_value(); }, 30s));
  EXPECT_TRUE(wait_until([&] { return shows_local_app(*w, "restart"); }, 20s));
}

TEST_F(TavoUser, SwitchModeFromTheTitleBarShowsTheChooserAgain) {
  pid_t tavo = start_tavo();
  Rect w = choose_local(tavo);
  if (HasFailure()) return;
  // File sits after the back, forward and sidebar buttons; "Switch mode…" is
  // the third item of its menu, after a separator.
  click(w.x + 140, w.y + 18);
  std::this_thread::sleep_for(300ms);  // the menu opens with the view grown below the bar
  click(w.x + 170, w.y + 119);
  EXPECT_TRUE(wait_until([&] { return local_card(w, "chooser-again").has_value(); }, 20s))
      << "the chooser did not come back";
}

TEST_F(TavoUser, DeepLinkFromASecondStartReachesTheAppAfterContinue) {
  pid_t tavo = start_tavo({"--local"});
  std::optional<Rect> w;
  ASSERT_TRUE(wait_until([&] { return page_requests() > 0; }, 60s));
  ASSERT_TRUE(wait_until([&] { return (w = main_window(tavo)).has_value(); }, 30s));
  ASSERT_TRUE(wait_until([&] { return shows_local_app(*w, "local-app"); }, 20s));

  pid_t second = start_tavo({"tavo://chat?id=42"});
  EXPECT_EQ(wait_exit(second, 20s), std::optional<int>(0)) << "the second start should hand over and end";
  // The question belongs to the running Tavo.
  const std::string dialog = wait_for_confirmation();
  ASSERT_FALSE(dialog.empty()) << "no confirmation";
  const auto before = reported_hashes();
  EXPECT_TRUE(std::find(before.begin(), before.end(), "#/c/42") == before.end())
      << "the route arrived before the user confirmed";
  shot("confirmation");
  // The app's windows take no input meanwhile: its outside link stays shut.
  click(w->x + w->w / 2, w->y + w->h - 60);
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(opener_log())) << "a click in the app acted while the confirmation was open";
  // The focus starts on Cancel; the keyboard reaches Continue deliberately.
  ASSERT_TRUE(keys_on_confirmation(dialog, "shift+Tab Return")) << "the confirmation did not keep the focus";
  EXPECT_TRUE(wait_until(
      [&] {
        auto h = reported_hashes();
        return std::find(h.begin(), h.end(), "#/c/42") != h.end();
      },
      20s))
      << "the page never reported the route";
}

TEST_F(TavoUser, OutsideLinkGoesToTheBrowserAndStaysOutOfTheApp) {
  pid_t tavo = start_tavo({"--local"});
  std::optional<Rect> w;
  ASSERT_TRUE(wait_until([&] { return page_requests() > 0; }, 60s));
  ASSERT_TRUE(wait_until([&] { return (w = main_window(tavo)).has_value(); }, 30s));
  ASSERT_TRUE(wait_until([&] { return shows_local_app(*w, "local-app"); }, 20s));

  // The page's outside link fills the bottom strip of the content surface.
  click(w->x + w->w / 2, w->y + w->h - 60);
  std::string opened;
  EXPECT_TRUE(wait_until(
      [&] {
        std::ifstream in(opener_log());
        return static_cast<bool>(std::getline(in, opened));
      },
      20s))
      << "the system browser was never asked";
  EXPECT_EQ(opened, "https://docs.example.com/guide");
  auto hashes = reported_hashes();
  EXPECT_TRUE(std::find(hashes.begin(), hashes.end(), "pagehide") == hashes.end()) << "the app's page was left";
  EXPECT_TRUE(shows_local_app(*w, "after-outside-link"));
}

TEST_F(TavoUser, APageCannotPointTheContentSurfaceAtAnotherLocalServer) {
  // The embedded origin's host name resolves to the loopback address: the
  // page tries it in an iframe, then for itself.
  CountingPort other;
  const std::string elsewhere = "http://app.localhost:" + std::to_string(other.port()) + "/";
  page_script_ = "const f = document.createElement('iframe'); f.src = '" + elsewhere + "';"
                 "document.body.appendChild(f);"
                 "setTimeout(() => { location.href = '" + elsewhere + "'; }, 400);"
                 "setTimeout(() => fetch(hashRoute, {method: 'POST', body: 'still-here'}), 1700);";
  ASSERT_TRUE(start_local_app());
  EXPECT_TRUE(wait_until([&] { return reported("still-here") || other.connections() > 0; }, 20s));
  EXPECT_EQ(other.connections(), 0) << "the other local server was asked for a page";
  EXPECT_TRUE(reported("still-here")) << "the app's page was left";
  // For the page itself it is an outside link like any other; the frame's load is not handed over.
  EXPECT_TRUE(wait_until([&] { return !opened().empty(); }, 5s));
  EXPECT_EQ(opened(), std::vector<std::string>{elsewhere});
}

TEST_F(TavoUser, SignInHandOffStartedByThePageReachesTheBrowser) {
  const std::string launch = SERVICE + "/api/auth/oauth/launch/" + std::string(24, 'k');
  // By script, by a meta refresh, by a form that submits itself and by the
  // server's redirect.
  redirect_ = SERVICE + "/auth/handoff/browser?code=JKLM9012";
  page_script_ =
      "const steps = ["
      "  () => { location.href = '" + SERVICE + "/auth/handoff/browser?code=ABCD1234'; },"
      "  () => { const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
      "          m.content = '0;url=" + launch + "'; document.head.appendChild(m); },"
      "  () => { const f = document.createElement('form'); f.action = '" + SERVICE + "/auth/handoff/browser';"
      "          f.innerHTML = '<input name=code value=EFGH-5678>'; document.body.appendChild(f); f.submit(); },"
      "  () => { location.href = '/api/test/redirect?local=' + encodeURIComponent(token); },"
      "  () => { fetch(hashRoute, {method: 'POST', body: 'done'}); }];"
      "steps.forEach((step, i) => setTimeout(step, 300 + 400 * i));";
  ASSERT_TRUE(start_local_app());
  ASSERT_TRUE(wait_until([&] { return reported("done"); }, 20s)) << "the page's steps did not all run";
  const std::set<std::string> want{SERVICE + "/#/auth/handoff/ABCD-1234", launch,
                                   SERVICE + "/#/auth/handoff/EFGH-5678", SERVICE + "/#/auth/handoff/JKLM-9012"};
  expect_opened_exactly(want);
}

TEST_F(TavoUser, OutsideLinksReachTheBrowserHoweverThePageStartsThem) {
  // A link the user clicks whose answer redirects outside, a meta refresh and
  // a script's navigation all go to the browser. What the page puts in its
  // frames does not, nor does a window that a script opens by itself.
  page_script_ =
      "const out = (p) => 'https://docs.example.com/' + p;"
      "const via = (p) => '/api/test/redirect?local=' + encodeURIComponent(token) + '&to=' + out(p);"
      "const a = document.createElement('a'); a.href = via('after-click'); a.textContent = 'redirected';"
      "a.style.cssText = 'position:fixed;top:150px;left:0;right:0;height:120px;display:block;background:#eee';"
      "document.body.appendChild(a);"
      "for (const src of [out('in-a-frame'), via('frame-redirected')]) {"
      "  const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); }"
      "const steps = ["
      "  () => { const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
      "          m.content = '0;url=' + out('by-meta-refresh'); document.head.appendChild(m); },"
      "  () => { location.href = out('by-script'); },"
      "  () => { window.open(out('popup-by-script')); },"
      "  () => { fetch(hashRoute, {method: 'POST', body: 'done'}); }];"
      "steps.forEach((step, i) => setTimeout(step, 300 + 400 * i));";
  std::optional<Rect> w = start_local_app();
  ASSERT_TRUE(w);
  ASSERT_TRUE(wait_until([&] { return reported("done"); }, 20s)) << "the page's steps did not all run";
  const auto asked_for = [&](const std::string& target) {
    for (const auto& e : backend_log())
      if (e.value("path", "").find("&to=https://docs.example.com/" + target) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return asked_for("frame-redirected"); }, 10s)) << "the frame never loaded its page";
  click(w->x + w->w / 2, w->y + TITLE_BAR + 210);
  EXPECT_TRUE(wait_until([&] { return asked_for("after-click"); }, 10s)) << "the click reached no page";
  const std::set<std::string> want{"https://docs.example.com/by-meta-refresh", "https://docs.example.com/by-script",
                                   "https://docs.example.com/after-click"};
  expect_opened_exactly(want);
  EXPECT_TRUE(shows_local_app(*w, "after-outside-links"));
}

TEST_F(TavoUser, AClickForANewWindowOpensTheBrowser) {
  // A band across the page: a target=_blank link on the left, a button that
  // calls window.open on the right, both to sites the content surface trusts.
  page_script_ =
      "const band = 'position:fixed;top:150px;height:120px;width:50%;display:block;background:#eee;border:0';"
      "const a = document.createElement('a'); a.href = '" + SERVICE + "/shared/1'; a.target = '_blank';"
      "a.textContent = 'shared'; a.style.cssText = band + ';left:0'; document.body.appendChild(a);"
      "const b = document.createElement('button'); b.textContent = 'pop';"
      "b.style.cssText = band + ';right:0'; b.onclick = () => window.open('https://github.com/tavo');"
      "document.body.appendChild(b);";
  std::optional<Rect> w = start_local_app();
  ASSERT_TRUE(w);
  const int y = w->y + TITLE_BAR + 210;
  click(w->x + w->w / 4, y);
  EXPECT_TRUE(wait_until([&] { return opened().size() >= 1; }, 10s)) << "the link's click reached no browser";
  click(w->x + 3 * w->w / 4, y);
  EXPECT_TRUE(wait_until([&] { return opened().size() >= 2; }, 10s)) << "the button's click reached no browser";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(opened(), (std::vector<std::string>{SERVICE + "/shared/1", "https://github.com/tavo"}));
  EXPECT_FALSE(reported("pagehide")) << "the app's page was left";
  EXPECT_TRUE(shows_local_app(*w, "after-new-window"));
}

TEST_F(TavoUser, TrayQuitLeavesNoProcessBehind) {
  pid_t tavo = start_tavo({"--local"});
  std::optional<Rect> w;
  ASSERT_TRUE(wait_until([&] { return page_requests() > 0; }, 60s));
  ASSERT_TRUE(wait_until([&] { return (w = main_window(tavo)).has_value(); }, 30s));
  ASSERT_TRUE(wait_until([&] { return shows_local_app(*w, "local-app"); }, 20s));
  ASSERT_FALSE(backend_log("start").empty());

  auto item = TRAY->wait_item("tavo", 20s);
  ASSERT_TRUE(item.ok()) << item.error().message;
  auto clicked = TRAY->click_label("tavo", "Quit Tavo");
  ASSERT_TRUE(clicked.ok()) << clicked.error().message;
  EXPECT_EQ(wait_exit(tavo, 20s), std::optional<int>(0));
  EXPECT_TRUE(wait_until([&] { return processes_of_user().empty(); }, 10s))
      << "processes left after quitting: " << processes_of_user().size();
}

// An open title-bar menu dims the whole content surface evenly, at the
// smallest window and at a large one: no dark band with an edge mid-page.
TEST_F(TavoUser, OpenMenuDimsTheWholeContentEvenly) {
  pid_t tavo = start_tavo({"--local"});
  std::optional<std::pair<std::string, Rect>> found;
  ASSERT_TRUE(wait_until([&] { return page_requests() > 0; }, 60s));
  ASSERT_TRUE(wait_until([&] { return (found = main_window_id(tavo)).has_value(); }, 30s));
  const std::string id = found->first;
  struct Size {
    int w, h;
  };
  for (Size size : {Size{380, 560}, Size{1400, 900}}) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    capture("xdotool windowsize --sync " + id + " " + std::to_string(size.w) + " " + std::to_string(size.h));
    std::optional<Rect> w;
    ASSERT_TRUE(wait_until(
        [&] { return (w = main_window(tavo)) && w->w == size.w && w->h == size.h && shows_local_app(*w, "app"); },
        20s))
        << "the window did not take the size";
    const std::string tag = std::to_string(size.w);
    Rect c = content_of(*w);
    // Right of the menu (File opens at the left), just under the bar and lower down.
    Rect band{c.x + c.w - 30, c.y + 12, 20, 60};
    Rect lower{c.x + c.w - 30, c.y + std::min(c.h - 200, 320), 20, 60};
    Shot closed = shot("closed-" + tag);
    const double open_before = closed.brightness(band), lower_before = closed.brightness(lower);
    ASSERT_GT(open_before, 200) << "the app's page should be light under the bar";

    click(w->x + 140, w->y + 18);  // File
    Shot open = shot("menu-open-" + tag);
    ASSERT_TRUE(wait_until([&] { return (open = shot("menu-open-" + tag)).brightness(band) < open_before - 20; }, 5s))
        << "the content under the bar is not dimmed while the menu is open";
    const double b = open.brightness(band), l = open.brightness(lower);
    EXPECT_GT(b, 40) << "dimmed, not blacked out";
    EXPECT_NEAR(b / open_before, l / lower_before, 0.08) << "the dim has an edge: " << b << " vs " << l;
    // The menu itself is drawn, over the content.
    Rect item{w->x + 150, w->y + TITLE_BAR + 14, 60, 10};
    EXPECT_LT(open.brightness(item), 90) << "no menu at its place";

    capture("xdotool key --clearmodifiers Escape");
    EXPECT_TRUE(wait_until([&] { return shot("closed-again-" + tag).brightness(band) > open_before - 5; }, 5s))
        << "the dim stays after the menu closed";
  }
}

// A hostile page in the content surface: a download link over a file of the
// user's, a print, and a message with a NUL inside, whose reply has no id.
TEST_F(TavoUser, TheAppsPageSavesNothingPrintsNothingAndIsReadWhole) {
  std::ofstream(home_ / "important.txt") << "kept";
  page_script_ =
      "document.addEventListener('__shell_ipc_reply', (e) => {"
      "  const r = JSON.parse(e.detail);"
      "  if (r.id === null) fetch(hashRoute, {method: 'POST', body: 'nul:' + r.value}); });"
      "setTimeout(() => {"
      "  const a = document.createElement('a'); a.href = '/?local=' + encodeURIComponent(token);"
      "  a.download = 'important.txt'; document.body.appendChild(a); a.click();"
      "  document.dispatchEvent(new CustomEvent('__shell_ipc', {detail: '{\"cmd\":\"shell_info\"}\\u0000junk'}));"
      "}, 300);"
      "setTimeout(() => { window.print(); fetch(hashRoute, {method: 'POST', body: 'printed'}); }, 1500);";
  const auto before = home_and_tmp();
  ASSERT_TRUE(start_local_app());
  EXPECT_TRUE(wait_until([&] { return reported("printed"); }, 20s)) << "window.print() did not return";
  EXPECT_TRUE(capture("xdotool search --onlyvisible --name '^Print$' 2>/dev/null").empty()) << "a print dialog is open";
  EXPECT_TRUE(wait_until([&] { return reported("nul:invalid IPC message"); }, 10s))
      << "the message was cut at its NUL";
  std::ifstream kept(home_ / "important.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "kept");
  std::set<std::string> appeared;
  for (const auto& name : home_and_tmp())
    if (!before.count(name) && name != "backend.log" && name != "opener.log") appeared.insert(name);
  EXPECT_EQ(appeared, std::set<std::string>{}) << "new in HOME or the temporary folder";
}

// A link on the first start: the app loads while the question is open (the
// program asked for it), and its route arrives with Continue.
TEST_F(TavoUser, ALinkOnTheFirstStartReachesTheLocalAppAfterContinue) {
  start_tavo({"--local", "tavo://chat?id=42"});
  const std::string dialog = wait_for_confirmation();
  ASSERT_FALSE(dialog.empty()) << "no confirmation";
  ASSERT_TRUE(wait_until([&] { return reported(""); }, 60s)) << "the app did not load meanwhile";
  EXPECT_FALSE(reported("#/c/42"));
  ASSERT_TRUE(keys_on_confirmation(dialog, "shift+Tab Return")) << "the confirmation did not keep the focus";
  EXPECT_TRUE(wait_until([&] { return reported("#/c/42"); }, 20s)) << "the route did not reach the app";
}

// While a link waits for the user's answer, the page goes on: its oversized
// and surplus messages are refused at once, and its sign-in hand-off (which
// opens the browser without a click) waits for the answer.
TEST_F(TavoUser, WhileALinkIsConfirmedThePagesMessagesAreBoundedAndItsNavigationWaits) {
  page_script_ =
      "let went = false;"
      "const post = (body) => fetch(hashRoute, {method: 'POST', body}).catch(() => {});"
      "const poll = setInterval(async () => {"
      "  let r; try { r = await fetch('/api/test/go', {headers: {'X-Tavo-Shell': token}}); } catch (e) { return; }"
      "  if (r.status !== 200 || went) return;"
      "  went = true; clearInterval(poll);"
      "  location.href = '" + SERVICE + "/auth/handoff/browser?code=ABCD1234';"
      "  await new Promise((done) => setTimeout(done, 500));"  // the navigation is asked about first
      "  const big = 'a'.repeat(4 * 1024 * 1024);"
      "  let tooLarge = 0, refused = 0, settled = 0; const calls = [];"
      "  for (let i = 0; i < 10; ++i) calls.push(__SHELL__.invoke('big', {pad: big})"
      "      .catch((e) => { if (e === 'IPC message too large') ++tooLarge; }));"
      "  for (let i = 0; i < 300; ++i) calls.push(__SHELL__.invoke('many', {i})"
      "      .catch((e) => { if (String(e).startsWith('IPC message refused')) ++refused; }));"
      "  calls.forEach((c) => c.finally(() => { if (++settled === calls.length) post('settled'); }));"
      "  setTimeout(() => post('during:' + tooLarge + ':' + refused), 2500);"
      "}, 200);";
  ASSERT_TRUE(start_local_app());
  pid_t second = start_tavo({"tavo://chat?id=42"});
  EXPECT_EQ(wait_exit(second, 20s), std::optional<int>(0));
  const std::string dialog = wait_for_confirmation();
  ASSERT_FALSE(dialog.empty()) << "no confirmation";
  script_backend({{"GET /api/test/go", {{"status", 200}, {"json", {{"go", true}}}}}});
  std::string during;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& h : reported_hashes())
          if (h.rfind("during:", 0) == 0) during = h;
        return !during.empty();
      },
      20s))
      << "the page did not get going";
  int too_large = -1, refused = -1;
  ASSERT_EQ(std::sscanf(during.c_str(), "during:%d:%d", &too_large, &refused), 2) << during;
  EXPECT_EQ(too_large, 10) << "oversized messages were held instead of refused";
  // 300 small ones: the hold takes 256 items, one of them the navigation.
  EXPECT_GE(refused, 300 - 256) << "the held messages have no bound";
  EXPECT_FALSE(reported("settled")) << "held messages were answered while the question was open";
  EXPECT_TRUE(opened().empty()) << "the browser was opened while the question was open";

  // The focus starts on Cancel.
  capture("xdotool windowactivate --sync " + dialog + " key --clearmodifiers Return");
  EXPECT_TRUE(wait_until([&] { return reported("settled"); }, 20s)) << "the held messages were never answered";
  EXPECT_TRUE(wait_until([&] { return !opened().empty(); }, 20s)) << "the held navigation was never decided";
  EXPECT_EQ(opened(), std::vector<std::string>{SERVICE + "/#/auth/handoff/ABCD-1234"});
}

// The keyboard on the real window: Tab crosses the content page, every stop
// of the title bar and back into the page, Shift+Tab the other way; each
// menu opened from the keyboard takes the focus to its first item, Tab goes
// round its items and Escape returns to its button. Every stop shows that it
// has the focus: the bar's stops their ring, the menu's items their
// highlight, the page's buttons are reported by the page itself.
class TavoKeyboard : public TavoUser {
 protected:
  void SetUp() override {
    TavoUser::SetUp();
    page_script_ =
        "for (const id of ['first', 'last']) { const b = document.createElement('button'); b.id = id;"
        "  b.textContent = id; document.body.insertBefore(b, id === 'first' ? document.body.firstChild : null); }"
        "addEventListener('focusin', (e) => fetch(hashRoute, {method: 'POST', body: 'focus:' + e.target.id}));";
  }

  // The columns of the bar that show the focus ring, when a stop of the bar
  // has the focus.
  static std::optional<std::pair<int, int>> ring(const Shot& s, const Rect& w) {
    int left = w.w, right = -1, n = 0;
    for (int y = w.y; y < w.y + TITLE_BAR - 1; ++y)
      for (int x = w.x; x < w.x + w.w; ++x) {
        const Pixel p = s.at(x, y);
        if (p.b > 150 && p.r > 90 && p.b - p.g > 60) {
          ++n;
          left = std::min(left, x - w.x);
          right = std::max(right, x - w.x);
        }
      }
    if (n < 60) return std::nullopt;
    return std::make_pair(left, right);
  }

  // A column of an open menu that crosses its items' highlight clear of
  // their rounded corners and of their text: the menu's border and padding
  // (5 px), then 7 px into the item.
  static constexpr int ITEM_COLUMN = 12;

  // The rows of an open menu's highlighted item, read down one column.
  static std::vector<std::pair<int, int>> lit_items(const Shot& s, int x, int top, int bottom) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int y = top; y <= bottom; ++y) {
      const Pixel p = s.at(x, y);
      const bool lit = y < bottom && std::abs(p.r - 41) + std::abs(p.g - 36) + std::abs(p.b - 58) <= 12;
      if (lit && start < 0) start = y;
      if (!lit && start >= 0) {
        if (y - start >= 12) runs.emplace_back(start - top, y - top);
        start = -1;
      }
    }
    return runs;
  }

  void press(const std::string& key) { capture("xdotool key --clearmodifiers " + key); }

  // Waits, bounded, until one item is highlighted, another than the last one
  // seen, and stays so in the next shot (a fading highlight is no stop).
  bool settled_highlight(std::vector<std::pair<int, int>>& runs, const std::vector<int>& seen,
                         const std::string& name, int x, int top, int bottom) {
    std::optional<int> last;
    return wait_until([&] {
      runs = lit_items(shot(name), x, top, bottom);
      const std::optional<int> now = runs.size() == 1 ? std::optional<int>(runs[0].first) : std::nullopt;
      const bool settled = now && now == last && (seen.empty() || *now != seen.back());
      last = now;
      return settled;
    }, 5s);
  }

  // Presses a key and waits, bounded, until the bar's ring has moved and
  // stays where it went.
  std::optional<std::pair<int, int>> ring_after(const std::string& key, const Rect& w,
                                                std::optional<std::pair<int, int>> before, const std::string& name) {
    press(key);
    std::optional<std::pair<int, int>> now, last = before;
    wait_until([&] {
      now = ring(shot(name), w);
      const bool settled = now != before && now == last;
      last = now;
      return settled;
    }, 5s);
    return now;
  }

  // Presses a key and waits, bounded, until the page reports its focus.
  bool content_focus_after(const std::string& key, const std::string& id) {
    const auto seen = [&] {
      int n = 0;
      for (const auto& h : reported_hashes()) n += h == "focus:" + id;
      return n;
    };
    const int before = seen();
    press(key);
    return wait_until([&] { return seen() > before; }, 5s);
  }

  // Tab from the page's last button through the bar into the page again: the
  // bar's stops from left to right.
  std::vector<std::pair<int, int>> tab_through_bar(const Rect& w, const std::string& tag) {
    std::vector<std::pair<int, int>> stops;
    EXPECT_TRUE(content_focus_after("Tab", "first"));
    EXPECT_TRUE(content_focus_after("Tab", "outside"));
    EXPECT_TRUE(content_focus_after("Tab", "last"));
    std::optional<std::pair<int, int>> at;
    for (int i = 0; i < 16; ++i) {
      const int before = int(reported_hashes().size());
      at = ring_after("Tab", w, at, tag + "-" + std::to_string(i));
      if (!at) break;
      EXPECT_EQ(int(reported_hashes().size()), before) << "the page took the focus while the bar showed it";
      stops.push_back(*at);
    }
    EXPECT_FALSE(at) << "Tab from the bar's last stop should leave the bar";
    EXPECT_TRUE(wait_until([&] { return reported("focus:first"); }, 5s));
    return stops;
  }
};

TEST_F(TavoKeyboard, TabCrossesTheBarAndThePageBothWaysWithEveryStopShown) {
  std::optional<Rect> w = start_local_app();
  ASSERT_TRUE(w);
  capture("xdotool mousemove 0 0");
  ASSERT_TRUE(main_window_id(started_.front()));
  capture("xdotool windowactivate --sync " + main_window_id(started_.front())->first);

  const auto stops = tab_through_bar(*w, "forward");
  ASSERT_EQ(stops.size(), 10u) << "Back, Forward, Toggle sidebar, four menus, the three window buttons";
  for (std::size_t i = 0; i < stops.size(); ++i) {
    std::printf("bar stop %zu at x %d..%d\n", i, stops[i].first, stops[i].second);
    if (i) {
      EXPECT_GT(stops[i].first, stops[i - 1].second) << "stop " << i << " is right of the one before";
    }
  }
  EXPECT_EQ(stops.back().second, w->w - 1) << "Close at the window's right edge";

  // Back the other way: from the page's first button into the bar at Close,
  // through every stop, and on into the page at its last button.
  std::optional<std::pair<int, int>> at;
  std::vector<std::pair<int, int>> back;
  for (int i = 0; i < 16; ++i) {
    at = ring_after("shift+Tab", *w, at, "backward-" + std::to_string(i));
    if (!at) break;
    back.push_back(*at);
  }
  const std::vector<std::pair<int, int>> reversed(stops.rbegin(), stops.rend());
  EXPECT_EQ(back, reversed);
  EXPECT_TRUE(wait_until([&] {
    const auto h = reported_hashes();
    return !h.empty() && h.back() == "focus:last";
  }, 5s)) << "Shift+Tab from Back should reach the page's last button";
}

TEST_F(TavoKeyboard, EachMenuByKeyboardShowsEveryItemInTurn) {
  std::optional<Rect> w = start_local_app();
  ASSERT_TRUE(w);
  capture("xdotool mousemove 0 0");
  capture("xdotool windowactivate --sync " + main_window_id(started_.front())->first);
  const auto stops = tab_through_bar(*w, "bar");
  ASSERT_EQ(stops.size(), 10u);

  // Into the bar again, then to each menu button in turn.
  const std::vector<std::pair<std::string, int>> menus{{"File", 4}, {"Edit", 2}, {"View", 5}, {"Help", 2}};
  std::optional<std::pair<int, int>> at = ring_after("shift+Tab", *w, std::nullopt, "close");
  ASSERT_EQ(at, stops.back());
  for (int i = 0; i < 9; ++i) at = ring_after("shift+Tab", *w, at, "to-back");
  ASSERT_EQ(at, stops.front());
  for (int i = 0; i < 3; ++i) at = ring_after("Tab", *w, at, "to-file");
  for (std::size_t m = 0; m < menus.size(); ++m) {
    const auto& [name, count] = menus[m];
    SCOPED_TRACE(name);
    if (m) at = ring_after("Tab", *w, at, "to-" + name);
    ASSERT_EQ(at, stops[3 + m]);
    const int x = w->x + std::max(8, at->first) + ITEM_COLUMN;
    const int top = w->y + TITLE_BAR, bottom = w->y + TITLE_BAR + 240;
    // Enter opens it with the focus on its first item; Tab goes round.
    std::vector<int> lit;
    for (int i = 0; i <= count; ++i) {
      press(i == 0 ? "Return" : "Tab");
      std::vector<std::pair<int, int>> runs;
      const bool moved = settled_highlight(runs, lit, name + "-" + std::to_string(i), x, top, bottom);
      EXPECT_TRUE(moved) << "press " << i << ": " << runs.size() << " highlighted items";
      if (!moved) break;
      if (i == 0) std::printf("%s menu open: first item lit at rows %d..%d below the bar\n", name.c_str(),
                              runs[0].first, runs[0].second);
      lit.push_back(runs[0].first);
    }
    ASSERT_EQ(lit.size(), std::size_t(count) + 1);
    for (int i = 1; i < count; ++i) EXPECT_GT(lit[i], lit[i - 1]) << "Tab goes down the items";
    EXPECT_EQ(lit[count], lit[0]) << "and round to the first";
    // Escape closes it and the ring is back on its button.
    press("Escape");
    std::optional<std::pair<int, int>> ring_now;
    EXPECT_TRUE(wait_until([&] {
      const Shot s = shot(name + "-closed");
      return (ring_now = ring(s, *w)) == stops[3 + m] && lit_items(s, x, top, bottom).empty();
    }, 5s)) << "Escape should close the menu and return to its button";
    at = ring_now;
  }
}

// At the smallest window the bar still has all three window buttons whole
// at its right edge and the menus folded into one, which the keyboard opens
// and goes round like the others.
TEST_F(TavoKeyboard, AtTheSmallestWindowTheWindowButtonsStayAndTheFoldedMenuWorks) {
  std::optional<Rect> w = start_local_app();
  ASSERT_TRUE(w);
  const std::string id = main_window_id(started_.front())->first;
  capture("xdotool windowsize --sync " + id + " 380 560");
  ASSERT_TRUE(wait_until([&] { return (w = main_window(started_.front())) && w->w == 380 && w->h == 560; }, 20s));
  capture("xdotool mousemove 0 0");
  capture("xdotool windowactivate --sync " + id);
  const auto stops = tab_through_bar(*w, "small");
  for (std::size_t i = 0; i < stops.size(); ++i) std::printf("380 px: bar stop %zu at x %d..%d\n", i, stops[i].first, stops[i].second);
  ASSERT_EQ(stops.size(), 7u) << "Back, Forward, Toggle sidebar, Menu and the three window buttons";
  for (std::size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(stops[i].second - stops[i].first + 1, 46) << "window button " << i - 4 << " is whole";
  }
  EXPECT_EQ(stops.back().second, 379);

  // Shift+Tab from the page's first button to Close, on to the Menu button.
  std::optional<std::pair<int, int>> at;
  for (int i = 0; i < 4; ++i) at = ring_after("shift+Tab", *w, at, "to-menu");
  ASSERT_EQ(at, stops[3]);
  const int x = w->x + std::max(8, at->first) + ITEM_COLUMN;
  std::vector<int> lit;
  for (int i = 0; i <= 13; ++i) {
    press(i == 0 ? "Return" : "Tab");
    std::vector<std::pair<int, int>> runs;
    const bool moved = settled_highlight(runs, lit, "folded-" + std::to_string(i), x, w->y + TITLE_BAR, w->y + w->h - 1);
    ASSERT_TRUE(moved) << "press " << i << ": " << runs.size() << " highlighted items";
    lit.push_back(runs[0].first);
  }
  for (int i = 1; i < 13; ++i) EXPECT_GT(lit[i], lit[i - 1]);
  EXPECT_EQ(lit[13], lit[0]);
  std::printf("380 px: the folded menu's 13 items lit in turn from row %d to row %d below the bar\n", lit[0], lit[12]);
  press("Escape");
  EXPECT_TRUE(wait_until([&] { return ring(shot("folded-closed"), *w) == stops[3]; }, 5s));
}

}  // namespace
