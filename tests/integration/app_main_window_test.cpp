// Tavo's application on the headless window shell: the registrations, the
// main window and its layout, the title bar's menu height, the content
// surface's hooks, the served pages, and the three window operations.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/window-shell/core.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "platform/window-shell/headless/headless.hpp"
#include "src/lib/update_services.hpp"
#include "src/lib/app_context.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/page_store.hpp"
#include "src/lib/run.hpp"
#include "src/lib/tray.hpp"

namespace {

namespace fs = std::filesystem;
using shell::headless::HeadlessBackend;

// Each test in its own HOME and XDG folders.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/tavo-app-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* dir : {"home", "config", "data", "cache", "runtime"}) fs::create_directories(root_ / dir);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
  }
  ~TempHome() { fs::remove_all(root_); }

 private:
  fs::path root_;
};

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<HeadlessBackend>();
    auto built = tavo::make_builder(backend_).build(tavo::build_context(tavo::PAGE_STORE).config, {"tavo"});
    ASSERT_TRUE(built.ok()) << built.error().message;
    app_ = std::move(built.value());
    // Taken by another running Tavo: nothing below would run.
    ASSERT_FALSE(app_->handed_over()) << "this start was handed to another running Tavo of this user";
    // The update threads and checks (started by the start-up, and by a finished
    // load on the service host) would outlive this test's App; these tests look
    // at windows only.
    tavo::UpdateServices quiet{[](shell::App&, bool) {}, [](shell::App&) {}, [](shell::App&) {},
                               [](shell::App&, bool) { return false; }};
    app_->manage(std::make_shared<tavo::UpdateServices>(std::move(quiet)));
    loop_ = std::thread([this] { app_->run(tavo::on_run_event); });
    backend_->wait_until_running();
    backend_->sync([] {});  // setup_app has run
  }
  void TearDown() override {
    if (loop_.joinable()) {
      backend_->sync([this] { app_->exit(0); });
      loop_.join();
    }
  }

  shell::headless::WebViewRecord view(const std::string& label) {
    auto v = backend_->webview(label);
    EXPECT_TRUE(v.has_value()) << label;
    return v.value_or(shell::headless::WebViewRecord{});
  }
  static void expect_bounds(const shell::headless::WebViewRecord& v, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(v.position.x, x) << v.label;
    EXPECT_DOUBLE_EQ(v.position.y, y) << v.label;
    EXPECT_DOUBLE_EQ(v.size.width, w) << v.label;
    EXPECT_DOUBLE_EQ(v.size.height, h) << v.label;
  }
  void menu(const std::string& from, const nlohmann::json& payload) {
    auto answer = backend_->invoke(from, "plugin:event|emit", {{"event", "tavo://titlebar-menu"}, {"payload", payload}});
    EXPECT_TRUE(answer.ok) << answer.value;
    backend_->sync([] {});  // the listeners run after the call is answered
  }

  TempHome home_;
  std::shared_ptr<HeadlessBackend> backend_;
  std::unique_ptr<shell::App> app_;
  std::thread loop_;
};

TEST_F(MainWindow, RegistersTheServicesInOrder) {
  EXPECT_EQ(app_->core().services,
            (std::vector<std::string>{"single-instance", "window-state", "opener", "command-handler", "dialogs",
                                      "updater", "autostart", "setup"}));
}

TEST_F(MainWindow, CreatedFramelessWithBothViews) {
  const auto w = backend_->window("main");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->title, "Tavo");
  EXPECT_FALSE(w->options.decorations);
  EXPECT_TRUE(w->options.shadow);
  EXPECT_DOUBLE_EQ(w->options.inner_size.width, 1200);
  EXPECT_DOUBLE_EQ(w->options.inner_size.height, 800);
  ASSERT_TRUE(w->options.min_inner_size.has_value());
  EXPECT_DOUBLE_EQ(w->options.min_inner_size->width, 380);
  EXPECT_DOUBLE_EQ(w->options.min_inner_size->height, 560);
  ASSERT_TRUE(w->options.background.has_value());
  EXPECT_EQ((std::array{w->options.background->r, w->options.background->g, w->options.background->b,
                        w->options.background->a}),
            (std::array<std::uint8_t, 4>{10, 10, 14, 255}));
  EXPECT_EQ(w->options.theme, shell::Theme::Dark);
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->options.position.has_value());
  EXPECT_FALSE(w->options.center);

  EXPECT_EQ(backend_->webview_labels("main"), (std::vector<std::string>{"titlebar", "content"}));
  // The content's page begins loading first; the start waits for it.
  const auto loads = backend_->load_order();
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ((std::vector<std::string>{loads[0], loads[1]}), (std::vector<std::string>{"content", "titlebar"}));
  const auto bar = view("titlebar");
  const auto content = view("content");
  EXPECT_EQ(bar.url, shell::embedded_url("titlebar.html"));
  EXPECT_EQ(content.url, shell::embedded_url("index.html"));
  expect_bounds(bar, 0, 0, 1200, 36);
  expect_bounds(content, 0, 36, 1200, 764);
  // The bar is the window's own interface; the content is a document.
  EXPECT_TRUE(bar.app_interface);
  EXPECT_FALSE(content.app_interface);
}

TEST_F(MainWindow, LaysOutAgainFromTheWindowsOwnSize) {
  // A width that is not whole stays unrounded.
  backend_->set_scale_factor("main", 1.5);
  backend_->resize("main", {1001, 1200});
  expect_bounds(view("titlebar"), 0, 0, 1001 / 1.5, 36);
  expect_bounds(view("content"), 0, 36, 1001 / 1.5, 800 - 36);
  backend_->resize("main", {600, 54});  // 36 logical pixels high
  expect_bounds(view("content"), 0, 36, 400, 1);
  backend_->resize("main", {0, 0});
  expect_bounds(view("titlebar"), 0, 0, 0, 36);
  expect_bounds(view("content"), 0, 36, 0, 1);

  // A change of scale alone lays the views out again: bounds moved by hand
  // come back.
  backend_->resize("main", {1800, 1200});
  backend_->sync([this] {
    (void)app_->webview("content")->set_size({10, 10});
    (void)app_->webview("titlebar")->set_position({5, 5});
  });
  backend_->set_scale_factor("main", 2);
  expect_bounds(view("titlebar"), 0, 0, 1200, 36);
  expect_bounds(view("content"), 0, 36, 1200, 764);
}

TEST_F(MainWindow, OpenMenuGrowsTheTitleBarOverTheContent) {
  menu("titlebar", {{"height", 320}});
  expect_bounds(view("titlebar"), 0, 0, 1200, 320);
  expect_bounds(view("content"), 0, 36, 1200, 764);
  EXPECT_EQ(backend_->webview_labels("main"), (std::vector<std::string>{"content", "titlebar"}));

  backend_->resize("main", {1000, 700});  // a resize while the menu is open keeps it
  expect_bounds(view("titlebar"), 0, 0, 1000, 320);
  menu("titlebar", {{"height", 5000}});  // never past the window
  expect_bounds(view("titlebar"), 0, 0, 1000, 700);

  menu("content", {{"height", 100}});  // only the title bar may ask
  expect_bounds(view("titlebar"), 0, 0, 1000, 700);

  menu("titlebar", {{"height", 36}});
  expect_bounds(view("titlebar"), 0, 0, 1000, 36);
  for (const auto& bad : {nlohmann::json{{"height", 200}}, nlohmann::json{{"height", "tall"}}}) {
    menu("titlebar", bad);
  }
  expect_bounds(view("titlebar"), 0, 0, 1000, 36);  // a height that is no number closes it
  menu("titlebar", {{"height", -50}});
  expect_bounds(view("titlebar"), 0, 0, 1000, 36);
}

// Where the content can be drawn, an open menu's backdrop is its picture and
// the bar covers the whole window only once the page shows that picture.
TEST_F(MainWindow, OpenMenuCoversTheWindowOnceThePictureIsShown) {
  const auto listening =
      backend_->invoke("titlebar", "plugin:event|listen", {{"event", "tavo://titlebar-backdrop"}, {"handler", 1}});
  ASSERT_TRUE(listening.ok) << listening.value;
  struct Case {
    std::string png, url;
  };
  for (const Case& c : {Case{"\x89PNG", "data:image/png;base64,iVBORw=="}, Case{"\x89PN", "data:image/png;base64,iVBO"},
                        Case{"\x89P", "data:image/png;base64,iVA="}}) {
    backend_->set_picture("content", c.png);
    menu("titlebar", {{"height", 320}});
    expect_bounds(view("titlebar"), 0, 0, 1200, 36);  // nothing to show beneath the menu yet
    const auto events = view("titlebar").events;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "tavo://titlebar-backdrop");
    EXPECT_EQ(events.back().payload, (nlohmann::json{{"image", c.url}}));

    menu("titlebar", {{"height", 320}, {"backdrop", true}});
    expect_bounds(view("titlebar"), 0, 0, 1200, 800);
    EXPECT_EQ(backend_->webview_labels("main"), (std::vector<std::string>{"content", "titlebar"}));
    menu("titlebar", {{"height", 280}, {"backdrop", true}});  // another menu: the picture stays
    expect_bounds(view("titlebar"), 0, 0, 1200, 800);
    EXPECT_EQ(view("titlebar").events.size(), events.size());
    menu("titlebar", {{"height", 36}});
    expect_bounds(view("titlebar"), 0, 0, 1200, 36);
  }

  // The page saying its picture is shown when none was sent grows nothing.
  backend_->set_picture("content", std::nullopt);
  menu("titlebar", {{"height", 320}, {"backdrop", true}});
  expect_bounds(view("titlebar"), 0, 0, 1200, 320);
  menu("titlebar", {{"height", 36}});
}

// The tray shows the build's own icon or is not made at all, and then the
// start fails with the reason.
TEST(TrayIcon, OnlyTheBuildsOwnIcon) {
  TempHome home;
  struct Case {
    const char* name;
    std::optional<shell::RgbaImage> icon;
    bool made;
  };
  const auto own = tavo::build_context({}).config.default_window_icon;
  ASSERT_TRUE(own.has_value());
  for (const Case& c : {Case{"own icon", own, true}, Case{"no icon", std::nullopt, false},
                        Case{"empty icon", shell::RgbaImage{0, 0, {}}, false},
                        Case{"short pixels", shell::RgbaImage{32, 32, std::vector<std::uint8_t>(16)}, false}}) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<HeadlessBackend>();
    auto config = tavo::build_context(tavo::PAGE_STORE).config;
    config.default_window_icon = c.icon;
    auto built = tavo::make_builder(backend).build(std::move(config), {"tavo"});
    ASSERT_TRUE(built.ok()) << built.error().message;
    ASSERT_FALSE(built.value()->handed_over()) << "this start was handed to another running Tavo of this user";
    const auto status = tavo::build_tray(*built.value());
    EXPECT_EQ(status.ok(), c.made);
    EXPECT_EQ(backend->tray("tavo").has_value(), c.made);
    if (!status.ok()) {
      EXPECT_EQ(status.error().message, "The tray icon cannot be made: this build of Tavo has no window icon.");
    }
  }
}

TEST_F(MainWindow, ContentNavigationActsOnThePolicy) {
  const std::string handoff = "https://app.tavo.example/auth/handoff/browser?code=ABCD1234";
  const std::string handed_off = "https://app.tavo.example/#/auth/handoff/ABCD-1234";
  const std::string launch = "https://app.tavo.example/api/auth/oauth/launch/" + std::string(24, 'k');
  const struct {
    std::string url;
    bool new_window, user_initiated, loads;
    std::string opened;  // what the opener got, if anything
  } cases[] = {
      {"https://app.tavo.example/chat", false, true, true, ""},
      {"https://app.tavo.example/chat", false, false, true, ""},
      {"https://example.org/page", false, true, false, "https://example.org/page"},
      {"file:///etc/passwd", false, true, false, ""},
      // An outside link the page started itself (script, redirect, meta refresh) is opened too.
      {"https://example.org/next", false, false, false, "https://example.org/next"},
      {"mailto:a@example.org", false, false, false, "mailto:a@example.org"},
      {"javascript:alert(1)", false, false, false, ""},
      // The sign-in hand-off leaves for the browser however the page started it.
      {handoff, false, false, false, handed_off},
      {handoff, true, false, false, handed_off},
      {launch, false, false, false, launch},
      {launch, false, true, false, launch},
      // A user's new window for a web page opens in the browser, never in Tavo.
      {"https://app.tavo.example/", true, true, false, "https://app.tavo.example/"},
      {"https://example.org/pop", true, true, false, "https://example.org/pop"},
      {"https://example.org/pop", true, false, false, ""},
      {"https://app.tavo.example/", true, false, false, ""},
      {"shell://app.localhost/index.html", true, true, false, ""},
      {"about:blank", true, true, false, ""},
      // The embedded origin alone: its host over http or https is an outside link.
      {"shell://app.localhost/index.html", false, false, true, ""},
      {"http://app.localhost:8123/", false, false, false, "http://app.localhost:8123/"},
      {"https://app.localhost/", false, true, false, "https://app.localhost/"},
      {"shell://elsewhere.localhost/index.html", false, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.new_window ? " new window" : "") + (c.user_initiated ? " by the user" : ""));
    const auto before = backend_->opened_urls().size();
    EXPECT_EQ(backend_->navigation("content", c.url, c.new_window, c.user_initiated), c.loads);
    const auto opened = backend_->opened_urls();
    const std::vector<std::string> got(opened.begin() + static_cast<std::ptrdiff_t>(before), opened.end());
    EXPECT_EQ(got, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
  }
}

TEST_F(MainWindow, FinishedLoadSetsTitleAndTellsTheTitleBar) {
  const auto listening = backend_->invoke("titlebar", "plugin:event|listen", {{"event", "tavo://page"}, {"handler", 1}});
  ASSERT_TRUE(listening.ok) << listening.value;
  backend_->page_load("content", shell::PageLoadState::Started, "https://a.gateway.tavo.example/");
  EXPECT_TRUE(view("titlebar").events.empty());
  backend_->page_load("content", shell::PageLoadState::Finished, "https://a.gateway.tavo.example/");
  EXPECT_EQ(backend_->window("main")->title, "Tavo \xE2\x80\x94 sign in");
  backend_->page_load("content", shell::PageLoadState::Finished, "https://app.tavo.example/");
  EXPECT_EQ(backend_->window("main")->title, "Tavo");
  const auto events = view("titlebar").events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "tavo://page");
  EXPECT_EQ(events[0].payload, (nlohmann::json{{"signingIn", true}}));
  EXPECT_EQ(events[1].payload, (nlohmann::json{{"signingIn", false}}));
}

std::string script_hash_source(const std::string& script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST_F(MainWindow, EachServedScriptHashesToItsPolicyHeader) {
  const std::regex script(R"(<script>([\s\S]*?)</script>)");
  const std::regex script_src(R"(script-src ([^;]*))");
  for (const char* page : {"index.html", "titlebar.html", "overlay.html"}) {
    SCOPED_TRACE(page);
    const auto response = backend_->fetch(shell::embedded_url(page));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, "text/html");
    std::string csp;
    for (const auto& [name, value] : response.headers)
      if (name == "Content-Security-Policy") csp = value;
    std::smatch s, src;
    ASSERT_TRUE(std::regex_search(response.body, s, script));
    ASSERT_TRUE(std::regex_search(csp, src, script_src));
    EXPECT_EQ(src[1].str(), "'self' " + script_hash_source(s[1].str()));
    EXPECT_NE(csp.find("connect-src 'self' https://app.tavo.example https://*.gateway.tavo.example;"),
              std::string::npos);
  }
}

TEST_F(MainWindow, OperationsActOnTheirTarget) {
  backend_->sync([this] { tavo::reload_content(*app_); });
  EXPECT_EQ(view("content").scripts, (std::vector<std::string>{"location.reload()"}));

  for (const char* bad : {"", "chat", "/relative/path", "http://exa mple.com/"})
    backend_->sync([&] { tavo::navigate_content(*app_, bad); });
  EXPECT_EQ(view("content").url, shell::embedded_url("index.html"));
  // A gateway page: a finished load on the service host would also start an
  // update check, which this application has no update context for.
  backend_->sync([this] { tavo::navigate_content(*app_, "https://team.gateway.tavo.example/x"); });
  EXPECT_EQ(view("content").url, "https://team.gateway.tavo.example/x");

  backend_->sync([this] {
    (void)app_->window("main")->hide();
    (void)app_->window("main")->minimize();
    tavo::show_main_window(*app_);
  });
  const auto w = backend_->window("main");
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->focused);
}

TEST_F(MainWindow, OperationsDoNothingWithoutTheirTarget) {
  // With the content view gone and then the window, nothing is done and
  // nothing fails.
  backend_->sync([this] { (void)app_->webview("content")->close(); });
  backend_->sync([this] {
    tavo::reload_content(*app_);
    tavo::navigate_content(*app_, "https://app.tavo.example/");
    tavo::show_main_window(*app_);
  });
  EXPECT_FALSE(backend_->webview("content").has_value());
  EXPECT_EQ(view("titlebar").scripts, std::vector<std::string>{});

  backend_->request_close("main");
  loop_.join();  // the last window closed: the loop ended
  EXPECT_FALSE(backend_->window("main").has_value());
  tavo::show_main_window(*app_);
  tavo::reload_content(*app_);
  EXPECT_TRUE(backend_->windows().empty());
}

}  // namespace
