// The GTK backend on a real X display, driven through the small host of
// gtk_test_host.hpp that plays the window shell's core.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/window-shell/embedded_origin.hpp"
#include "platform/window-shell/gtk/gtk_backend.hpp"
#include "tests/gui/gtk_test_host.hpp"
#include "tests/gui/x_tools.hpp"

namespace shell {
namespace {

using ::testing::HasSubstr;

using gtk_test::Host;
using gtk_test::page;
using gtk_test::pump_until;
using gtk_test::TinyHttp;

// The screen's colour at a point of a window, in logical pixels of it.
struct Pixel {
  // Channels are ints, not bytes, so that -1 can mark a colour that could not be read.
  int r, g, b;
};
// Reads the colour from a shot of the whole root window, so it sees what is really on the screen,
// anything lying over the window included. The window must be realized, as its GDK window gives
// the origin. A failed shot or a point off the screen gives -1 in each channel. Since near()
// allows a difference of up to 15, compare only with colours that have some channel of 15 or more,
// such as the red and blue used here; -1 would pass for black.
Pixel pixel_at(GtkWindow* window, int x, int y, const char* save_as = nullptr) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &ox, &oy);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return {-1, -1, -1};
  if (save_as) gdk_pixbuf_save(shot, save_as, "png", nullptr, nullptr);
  Pixel p{-1, -1, -1};
  // The point becomes a root coordinate by adding the window's origin: with the window at (100,
  // 50), point (200, 18) is read at (300, 68) of the shot.
  int px = ox + x, py = oy + y;
  if (px >= 0 && py >= 0 && px < gdk_pixbuf_get_width(shot) && py < gdk_pixbuf_get_height(shot)) {
    // Rows may be padded, so the row is found through the rowstride and not through width times
    // channels. The channel count is asked for too, as a pixbuf may hold three or four bytes a
    // pixel; the first three are red, green and blue.
    const guchar* row = gdk_pixbuf_get_pixels(shot) + py * gdk_pixbuf_get_rowstride(shot);
    const guchar* at = row + px * gdk_pixbuf_get_n_channels(shot);
    p = {at[0], at[1], at[2]};
  }
  g_object_unref(shot);
  return p;
}

// Screenshots are kept for a look by eye.
std::string shot_path(const std::string& name) {
  // The name holds no process id, so a later run overwrites the pictures of an earlier one.
  return (std::filesystem::temp_directory_path() / ("shell-gtk-layout-" + name + ".png")).string();
}

// Each channel may be off by at most 15: for an expected 255, 240 still passes and 239 does not.
// That leaves room for small rendering differences while red, blue and the backgrounds used below
// stay far apart.
bool near(Pixel p, int r, int g, int b) {
  return std::abs(p.r - r) < 16 && std::abs(p.g - g) < 16 && std::abs(p.b - b) < 16;
}

// Searches GTK's own list of toplevels, hidden ones included, and skips windows without a title.
// The loop does not stop at a hit, so with equal titles the last one in the list wins. The result
// is borrowed: only the list cells are freed here, and the pointer is good for as long as the
// window lives.
GtkWindow* gtk_window_titled(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && title == t) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

// Counts visible windows of the TOPLEVEL type, so popups such as menus and tooltips do not disturb
// a comparison of before and after. It asks GTK and not the backend, so it also notices a window
// the backend knows nothing of.
int count_toplevels() {
  GList* all = gtk_window_list_toplevels();
  int n = 0;
  for (GList* l = all; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) ++n;
  g_list_free(all);
  return n;
}

// One backend serves the whole suite; what separates the tests is that SetUp gives them an empty
// host and TearDown closes their windows. The members are static so that plain lambdas can use
// them without a capture, and so that suite setup, which has no test object, can fill them.
class GtkBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A private profile folder for everything the engine stores.
    home_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("shell-gtk-test-" + std::to_string(getpid())));
    std::filesystem::create_directories(*home_);
    // Both variables must be set before the backend starts: GLib looks the XDG folders up once and
    // keeps the answer, so a later change would leave the engine writing into the user's real
    // profile.
    setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*home_ / "cache").c_str(), 1);
    auto started = gtk_test::start_suite_backend("org.example.shelltest");
    ASSERT_TRUE(started.ok()) << started.error().message;
    host_ = started->host;
    backend_ = started->backend;
  }
  static void TearDownTestSuite() {
    // Closing is finished by the event loop, not by the call, so the loop is pumped until no label
    // is left. Only then is the profile folder removed, and the wait is bounded so that a stuck
    // window cannot hang the run.
    for (const auto& label : backend_->window_labels()) (void)backend_->window_op(label, WindowOp::Close);
    pump_until([] { return backend_->window_labels().empty(); }, 3000);
    std::error_code ignored;
    // The overload with an error code does not throw, so leftovers that cannot be deleted do not
    // turn into a failure of the suite.
    std::filesystem::remove_all(*home_, ignored);
  }
  void SetUp() override {
    // The host is overwritten in place, so its address stays the same for everyone who holds it,
    // while pages, handlers and recorded events of the previous test disappear. The backend
    // pointer has to be set again, as the assignment replaces every field.
    Host fresh;
    fresh.backend = backend_;
    *host_ = fresh;
  }
  void TearDown() override {
    // This also runs after a failed ASSERT. Without it the next test could not open its window,
    // since most tests use the label "main" and a label still in use is refused.
    for (const auto& label : backend_->window_labels()) (void)backend_->window_op(label, WindowOp::Close);
    pump_until([] { return backend_->window_labels().empty(); }, 3000);
  }

  // The title made here, "shell test " plus the label, is what the tests later pass to
  // gtk_window_titled(), so the two have to change together. The near-black background cannot be
  // taken for the red or blue of a page.
  static os::Status open_window(const std::string& label, double w, double h, bool decorations = false) {
    WindowOptions o;
    o.label = label;
    o.title = "shell test " + label;
    o.inner_size = {w, h};
    o.decorations = decorations;
    o.background = Rgba{10, 10, 14, 255};
    return backend_->create_window(o);
  }
  // The background is green, which no test page uses, so a web view that has not drawn its page
  // yet cannot pass a colour check. Without a folder, data_dir stays empty and the view uses the
  // shared profile; CookiesBelongToTheirProfile relies on that difference.
  static os::Status add_view(const std::string& window, const std::string& label, const std::string& url,
                             LogicalPoint at, LogicalSize size, std::optional<std::filesystem::path> dir = {}) {
    WebViewOptions o;
    o.label = label;
    o.url = url;
    o.position = at;
    o.size = size;
    o.background = Rgba{0, 255, 0, 255};
    o.data_dir = std::move(dir);
    return backend_->create_webview(window, o);
  }

  static inline Host* host_ = nullptr;
  static inline Backend* backend_ = nullptr;
  static inline std::filesystem::path* home_ = nullptr;
};

TEST_F(GtkBackendTest, TwoWebViewsFollowTheLayoutOfAFramelessWindow) {
  host_->pages["/bar.html"] = page("#ff0000");
  host_->pages["/content.html"] = page("#0000ff");
  // The handler plays the application's layout code: a bar of fixed height above, and the content
  // filling the rest. It has to be in place before the window opens, so that no resize is missed.
  host_->on_event = [](const std::string& label, const WindowEvent& e) {
    if (e.kind != WindowEventKind::Resized) return;
    double scale = backend_->scale_factor(label).value();
    // The event carries physical pixels and the bounds are logical, hence the division by the
    // scale. At scale 1 a size of 600x450 gives a bar of 600x36 and a content view of 600x414
    // starting at y = 36. The content height is kept at 1 or more, so a window of 36 pixels or
    // less never asks for an empty or negative view.
    double w = e.size.width / scale, h = e.size.height / scale;
    (void)backend_->set_webview_bounds("bar", LogicalPoint{0, 0}, LogicalSize{w, 36});
    (void)backend_->set_webview_bounds("content", LogicalPoint{0, 36}, LogicalSize{w, std::max(h - 36, 1.0)});
  };
  ASSERT_TRUE(open_window("main", 400, 300).ok());
  ASSERT_TRUE(add_view("main", "bar", embedded_url("bar.html"), {0, 0}, {400, 36}).ok());
  ASSERT_TRUE(add_view("main", "content", embedded_url("content.html"), {0, 36}, {400, 264}).ok());
  EXPECT_EQ(backend_->webview_labels("main"), (std::vector<std::string>{"bar", "content"}));
  EXPECT_EQ(backend_->webview_window("content"), std::optional<std::string>("main"));

  // Running out of time in pump_until is not itself checked here; the assertion after it is what
  // turns a missed condition into a failure. The same pairing is used throughout, so a wait should
  // keep its check.
  pump_until([] { return host_->loaded("bar", "bar.html") && host_->loaded("content", "content.html"); });
  ASSERT_TRUE(host_->loaded("content", "content.html"));
  GtkWindow* win = gtk_window_titled("shell test main");
  ASSERT_NE(win, nullptr);
  EXPECT_FALSE(gtk_window_get_decorated(win));

  // A finished load does not mean that the page has been painted, so the screen itself is polled
  // until both colours are there.
  pump_until([&] { return near(pixel_at(win, 200, 150), 0, 0, 255) && near(pixel_at(win, 200, 18), 255, 0, 0); });
  // The points are chosen around the edges of the layout: y = 18 is the middle of the 36-pixel
  // bar, y = 37 lies just below it, and (399, 299) is the very last pixel of the 400x300 window.
  EXPECT_TRUE(near(pixel_at(win, 200, 18, shot_path("before").c_str()), 255, 0, 0));
  EXPECT_TRUE(near(pixel_at(win, 200, 37), 0, 0, 255));
  EXPECT_TRUE(near(pixel_at(win, 399, 299), 0, 0, 255));

  ASSERT_TRUE(backend_->set_window_size("main", {600, 450}).ok());
  // The size is granted by the window manager some time after the call. inner_size() is compared
  // directly with the logical 600x450, which holds because the display runs at scale 1.
  pump_until([] {
    auto s = backend_->inner_size("main");
    return s.ok() && s->width == 600 && s->height == 450;
  });
  // The point (590, 440) lies outside the old 400x300 area, so it can only turn blue once the
  // handler above has moved the web views to the new size.
  pump_until([&] { return near(pixel_at(win, 590, 440), 0, 0, 255) && near(pixel_at(win, 590, 10), 255, 0, 0); });
  EXPECT_TRUE(near(pixel_at(win, 590, 10, shot_path("after").c_str()), 255, 0, 0));
  EXPECT_TRUE(near(pixel_at(win, 590, 440), 0, 0, 255));
  // These two rows pin the seam exactly: 35 is the last row of the bar and 36 the first of the
  // content, with no gap or overlap after the resize.
  EXPECT_TRUE(near(pixel_at(win, 10, 35), 255, 0, 0));
  EXPECT_TRUE(near(pixel_at(win, 10, 36), 0, 0, 255));
  // Other Resized events may come before the final one, so any event with the right size is
  // enough.
  bool resized = false;
  for (const auto& [label, e] : host_->window_events)
    if (label == "main" && e.kind == WindowEventKind::Resized && e.size.width == 600 && e.size.height == 450) resized = true;
  EXPECT_TRUE(resized);
}

TEST_F(GtkBackendTest, PageCallsReachTheHostWithTheFramesOwnUrlAndGetTheirAnswer) {
  // The frame comes from an HTTP server, so its origin differs from that of the page around it. It
  // hands its outcome to the parent with postMessage, and the parent reports it, because a call of
  // the frame's own would be judged by the frame's URL.
  TinyHttp other(std::map<std::string, std::string>{{"/frame.html",
                   "<script>window.__SHELL__.invoke('greet', {name: 'frame'}).then("
                   "function (v) { parent.postMessage({frame: 'ok'}, '*'); },"
                   "function (e) { parent.postMessage({frame: e}, '*'); });</script>"}});
  // The message listener is added before the iframe exists, so the frame's answer cannot arrive
  // unheard. Three outcomes are gathered: a command that is answered, one that is refused for the
  // page, and the frame's attempt at the very command the page may use.
  host_->pages["/index.html"] = page(
      "#ffffff",
      "addEventListener('message', function (m) { __SHELL__.invoke('report', m.data); });"
      "__SHELL__.invoke('greet', {name: 'page'}).then(function (v) { return __SHELL__.invoke('report', {greet: v}); });"
      "__SHELL__.invoke('format_disk').catch(function (e) { __SHELL__.invoke('report', {refused: e}); });"
      "var f = document.createElement('iframe'); f.src = '" + other.origin() + "/frame.html';"
      "document.body.appendChild(f);");
  ASSERT_TRUE(open_window("main", 400, 300).ok());
  ASSERT_TRUE(add_view("main", "content", embedded_url("index.html"), {0, 0}, {400, 300}).ok());
  // The three reports can come in any order, so each is looked up by its key and not by its
  // position.
  pump_until([] { return host_->report_with("greet") && host_->report_with("refused") && host_->report_with("frame"); });

  ASSERT_NE(host_->report_with("greet"), nullptr);
  EXPECT_EQ((*host_->report_with("greet"))["greet"], (Json{{"hello", "page"}}));
  ASSERT_NE(host_->report_with("refused"), nullptr);
  EXPECT_EQ((*host_->report_with("refused"))["refused"], "Command format_disk not allowed by ACL");
  // The command "greet" was answered for the page a few lines up; here the same command is
  // refused, so the decision follows the calling frame and not the web view it sits in.
  ASSERT_NE(host_->report_with("frame"), nullptr);
  EXPECT_EQ((*host_->report_with("frame"))["frame"], "Command greet not allowed by ACL");

  // What the engine said about each sender, whatever the page claims.
  bool frame_seen = false;
  for (const IpcMessage& m : host_->messages) {
    EXPECT_EQ(m.webview_label, "content");
    if (m.frame_url == other.origin() + "/frame.html") {
      frame_seen = true;
      EXPECT_FALSE(m.main_frame);
    } else {
      EXPECT_EQ(m.frame_url, embedded_url("index.html"));
      EXPECT_TRUE(m.main_frame);
    }
  }
  // Without this check the loop would also pass if no message of the frame had ever arrived, as
  // then only the else branch would have run.
  EXPECT_TRUE(frame_seen);
}

TEST_F(GtkBackendTest, AForgedSenderInTheMessageBodyChangesNothing) {
  // The page fills the body with another frame's URL; the host must still see
  // the page's own URL and web view.
  host_->pages["/forge.html"] = page(
      "#ffffff",
      "document.dispatchEvent(new CustomEvent('__shell_ipc', {detail: JSON.stringify("
      "{id: 99, cmd: 'report', args: {forged: true}, url: 'shell://app.localhost/x', top: true,"
      " webview: 'other'})}));"
      "document.dispatchEvent(new CustomEvent('__shell_ipc', {detail: {not: 'a string'}}));");
  ASSERT_TRUE(open_window("main", 300, 200).ok());
  ASSERT_TRUE(add_view("main", "content", embedded_url("forge.html"), {0, 0}, {300, 200}).ok());
  // The page dispatches exactly two events, the forged text first and the object second. The exact
  // count is asserted before messages[1] is read, and it also shows that the bad detail is passed
  // on and not swallowed.
  pump_until([] { return host_->messages.size() >= 2; });
  ASSERT_EQ(host_->messages.size(), 2u);
  for (const IpcMessage& m : host_->messages) {
    // The body claims the web view "other" and another URL, yet the fields beside the body must
    // name the real sender. The body is only what the page wrote; decisions have to rest on these
    // fields.
    EXPECT_EQ(m.webview_label, "content");
    EXPECT_EQ(m.frame_url, embedded_url("forge.html"));
  }
  EXPECT_EQ(host_->messages[1].body, "");  // a non-text detail arrives empty, for the host to refuse
}

TEST_F(GtkBackendTest, TheNavigationHookDecidesAndNewWindowsNeverOpen) {
  host_->pages["/start.html"] = page("#ffffff");
  // The forbidden page does exist, so a navigation that slipped through would load it and show up
  // in the checks below, where a missing page might have hidden it.
  host_->pages["/denied.html"] = page("#000000");
  ASSERT_TRUE(open_window("main", 300, 200).ok());
  ASSERT_TRUE(add_view("main", "content", embedded_url("start.html"), {0, 0}, {300, 200}).ok());
  pump_until([] { return host_->loaded("content", "start.html"); });
  ASSERT_TRUE(host_->loaded("content", "start.html"));
  int windows_before = count_toplevels();

  // Each case is one way for a page to leave: the script to run, the URL the hook must be asked
  // about, and whether it must be told that a new window was wanted.
  struct Case {
    const char* name;
    std::string script;
    std::string url;
    bool new_window;
  };
  const std::vector<Case> cases = {
      {"denied navigation", "location.href = 'shell://app.localhost/denied.html'", embedded_url("denied.html"), false},
      {"window.open", "window.open('https://example.invalid/popup')", "https://example.invalid/popup", true},
      {"target=_blank link",
       "var a = document.createElement('a'); a.href = 'https://example.invalid/blank'; a.target = '_blank';"
       "document.body.appendChild(a); a.click();",
       "https://example.invalid/blank", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first makes the count below belong to this case alone; exactly one question is
    // expected for each attempt, so asking the hook twice fails as well.
    host_->navigations.clear();
    ASSERT_TRUE(backend_->eval("content", c.script).ok());
    pump_until([&] { return !host_->navigations.empty(); });
    ASSERT_EQ(host_->navigations.size(), 1u);
    EXPECT_EQ(host_->navigations[0].first, "content");
    EXPECT_EQ(host_->navigations[0].second.url, c.url);
    EXPECT_EQ(host_->navigations[0].second.new_window, c.new_window);
  }
  // The page is still there: it answers, and nothing else was loaded.
  ASSERT_TRUE(backend_->eval("content", "__SHELL__.invoke('report', {href: location.href})").ok());
  pump_until([] { return host_->report_with("href") != nullptr; });
  ASSERT_NE(host_->report_with("href"), nullptr);
  EXPECT_EQ((*host_->report_with("href"))["href"], embedded_url("start.html"));
  EXPECT_EQ(backend_->webview_url("content").value(), embedded_url("start.html"));
  // A refused navigation must be stopped before its content is asked for, so not even a request
  // for the page may have been recorded.
  for (const std::string& r : host_->embedded_requests) EXPECT_THAT(r, ::testing::Not(HasSubstr("denied")));
  // Both counts are needed: a popup made by the engine itself would appear among GTK's toplevels
  // but not among the backend's labels.
  EXPECT_EQ(count_toplevels(), windows_before);
  EXPECT_EQ(backend_->window_labels().size(), 1u);

  // An allowed navigation goes ahead and reports its load.
  host_->pages["/next.html"] = page("#ffffff");
  // The positive case at the end rules out that the checks above passed only because navigation
  // had stopped working altogether.
  ASSERT_TRUE(backend_->navigate("content", embedded_url("next.html")).ok());
  pump_until([] { return host_->loaded("content", "next.html"); });
  EXPECT_TRUE(host_->loaded("content", "next.html"));
  bool started = false;
  for (const auto& [label, e] : host_->loads)
    if (e.state == PageLoadState::Started && e.url == embedded_url("next.html")) started = true;
  EXPECT_TRUE(started);
}

// Windows opened and closed one after another (the web views of closed ones
// may serve later ones): each page runs under its own web view's label, with
// a history of its own, and nothing of a closed window's page is heard again.
TEST_F(GtkBackendTest, EachNewWindowsPageStartsAfreshUnderItsOwnLabel) {
  host_->pages["/first.html"] = page("#ffffff", "__SHELL__.invoke('report', {first: history.length});");
  host_->pages["/second.html"] = page("#ffffff", "__SHELL__.invoke('report', {second: history.length});");
  // Several rounds are needed, as the first has no closed window before it; only later rounds
  // could be given a web view that already served a page.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string window = "win" + std::to_string(round), view = "view" + std::to_string(round);
    // The host outlives the rounds, so its records are emptied here. Otherwise
    // report_with("first") would find the previous round's report and the wait would end at once.
    host_->reports.clear();
    host_->messages.clear();
    host_->loads.clear();
    host_->navigations.clear();
    ASSERT_TRUE(open_window(window, 300, 200).ok());
    ASSERT_TRUE(add_view(window, view, embedded_url("first.html"), {0, 0}, {300, 200}).ok());
    pump_until([] { return host_->report_with("first") != nullptr; });
    ASSERT_NE(host_->report_with("first"), nullptr);
    // A fresh web view counts its first page as 1. A reused one that kept its past would give a
    // higher number, and after the navigation below the count must be exactly 2.
    EXPECT_EQ((*host_->report_with("first"))["first"], 1) << "the page found an earlier page's history";
    EXPECT_EQ(backend_->webview_url(view).value(), embedded_url("first.html"));
    ASSERT_TRUE(backend_->navigate(view, embedded_url("second.html")).ok());
    pump_until([] { return host_->report_with("second") != nullptr; });
    ASSERT_NE(host_->report_with("second"), nullptr);
    EXPECT_EQ((*host_->report_with("second"))["second"], 2);
    // Every message, load and navigation of the round has to carry this round's label; a reused
    // view still answering to its old one, say "view0" in round 1, would fail here.
    for (const auto& m : host_->messages) EXPECT_EQ(m.webview_label, view);
    for (const auto& [label, load] : host_->loads) EXPECT_EQ(label, view);
    for (const auto& [label, request] : host_->navigations) EXPECT_EQ(label, view);

    ASSERT_TRUE(backend_->window_op(window, WindowOp::Close).ok());
    pump_until([&] { return !backend_->has_window(window); });
    ASSERT_FALSE(backend_->has_window(window));
    EXPECT_FALSE(backend_->webview_window(view));
    // Events up to the end of the closing are legitimate, so the records are emptied only now, and
    // what arrives afterwards is what counts.
    host_->loads.clear();
    host_->messages.clear();
    // The condition never holds, so this simply keeps the loop running for the whole time given,
    // which lets late events of the closed page arrive.
    pump_until([] { return false; }, 300);
    EXPECT_TRUE(host_->loads.empty()) << "a closed window's web view reported a load";
    EXPECT_TRUE(host_->messages.empty()) << "a closed window's page still calls";
  }
}

TEST_F(GtkBackendTest, EvalReportsTheEnginesSyntaxErrorAndEventsReachThePage) {
  host_->pages["/e.html"] = page("#ffffff");
  ASSERT_TRUE(open_window("main", 300, 200).ok());
  ASSERT_TRUE(add_view("main", "content", embedded_url("e.html"), {0, 0}, {300, 200}).ok());
  pump_until([] { return host_->loaded("content", "e.html"); });

  // The error is in the returned status itself, with no pumping in between, and it carries the
  // engine's own wording.
  os::Status bad = backend_->eval("content", "function (");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message, HasSubstr("SyntaxError"));
  EXPECT_FALSE(backend_->eval("nowhere", "1").ok());

  // The script guards against a missing bridge object, so eval() succeeds either way; only the
  // report that comes back shows that the event was delivered, with its payload unchanged.
  ASSERT_TRUE(backend_
                  ->eval("content",
                         "window.__SHELL__&&window.__SHELL__.__dispatch({\"event\":\"ping\",\"payload\":{\"n\":1}})")
                  .ok());
  pump_until([] { return host_->report_with("event") != nullptr; });
  ASSERT_NE(host_->report_with("event"), nullptr);
  EXPECT_EQ((*host_->report_with("event"))["event"], (Json{{"event", "ping"}, {"payload", {{"n", 1}}}}));
}

// All three web views visit the same origin and each ends up with a cookie of the same name,
// "visited". In a common store one would overwrite another or be listed with it, so comparing the
// whole list catches a leak between profiles in either direction.
TEST_F(GtkBackendTest, CookiesBelongToTheirProfile) {
  TinyHttp server(std::map<std::string, std::string>{
      {"/shared", "<p>shared</p>"}, {"/own", "<p>own</p>"}, {"/mem", "<p>mem</p>"}});
  ASSERT_TRUE(open_window("main", 450, 200).ok());
  ASSERT_TRUE(add_view("main", "shared", server.origin() + "/shared", {0, 0}, {150, 200}).ok());
  ASSERT_TRUE(add_view("main", "own", server.origin() + "/own", {150, 0}, {150, 200}, *home_ / "own-profile").ok());
  WebViewOptions memory;
  memory.label = "mem";
  memory.url = server.origin() + "/mem";
  memory.position = {300, 0};
  memory.size = {150, 200};
  // A folder is given together with the in-memory flag on purpose: the flag has to win, which is
  // checked below by the folder never being created.
  memory.data_dir = *home_ / "unused-profile";
  memory.ephemeral_profile = true;
  ASSERT_TRUE(backend_->create_webview("main", memory).ok());
  pump_until([] {
    return host_->loaded("shared", "/shared") && host_->loaded("own", "/own") && host_->loaded("mem", "/mem");
  });

  auto names = [](const std::vector<Cookie>& cookies) {
    std::vector<std::string> out;
    for (const Cookie& c : cookies) out.push_back(c.name + "=" + c.value);
    return out;
  };
  auto shared = backend_->cookies_for_url("shared", server.origin() + "/");
  auto own = backend_->cookies_for_url("own", server.origin() + "/");
  ASSERT_TRUE(shared.ok()) << shared.error().message;
  ASSERT_TRUE(own.ok()) << own.error().message;
  EXPECT_EQ(names(*shared), std::vector<std::string>{"visited=shared"});
  EXPECT_EQ(names(*own), std::vector<std::string>{"visited=own"});
  EXPECT_TRUE(std::filesystem::exists(*home_ / "own-profile"));
  auto in_memory = backend_->cookies_for_url("mem", server.origin() + "/");
  ASSERT_TRUE(in_memory.ok()) << in_memory.error().message;
  EXPECT_EQ(names(*in_memory), std::vector<std::string>{"visited=mem"});
  EXPECT_FALSE(std::filesystem::exists(*home_ / "unused-profile"));
  // A label that belongs to no web view has to give an error, not an empty list that would look
  // like a site without cookies.
  EXPECT_FALSE(backend_->cookies_for_url("gone", server.origin()).ok());
}

TEST_F(GtkBackendTest, WindowOperationsQueriesAndClosing) {
  ASSERT_TRUE(open_window("main", 320, 240, true).ok());
  // The label is already taken, so this must be refused whatever the size.
  EXPECT_FALSE(open_window("main", 10, 10).ok());
  ASSERT_TRUE(open_window("second", 200, 150).ok());
  pump_until([] { return backend_->window_query("main", WindowQuery::Visible).value_or(false); });

  // The window was asked for in logical pixels and answers in physical ones; 320 comes back as 320
  // because the scale is 1.
  EXPECT_EQ(backend_->inner_size("main").value().width, 320u);
  EXPECT_EQ(backend_->scale_factor("main").value(), 1.0);
  // The dash is not ASCII, so this also checks that the title keeps its UTF-8 bytes on the way in
  // and out.
  ASSERT_TRUE(backend_->set_title("main", "Renamed — ok").ok());
  EXPECT_EQ(backend_->title("main").value(), "Renamed — ok");

  // Maximizing is carried out by the window manager, so the state is polled. The fallbacks differ
  // on purpose: waiting for "maximized" an error counts as false, waiting for the way back it
  // counts as true, so a failed query never ends either wait early.
  ASSERT_TRUE(backend_->window_op("main", WindowOp::ToggleMaximize).ok());
  pump_until([] { return backend_->window_query("main", WindowQuery::Maximized).value_or(false); });
  EXPECT_TRUE(backend_->window_query("main", WindowQuery::Maximized).value());
  ASSERT_TRUE(backend_->window_op("main", WindowOp::ToggleMaximize).ok());
  pump_until([] { return !backend_->window_query("main", WindowQuery::Maximized).value_or(true); });
  EXPECT_FALSE(backend_->window_query("main", WindowQuery::Maximized).value());

  ASSERT_TRUE(backend_->window_op("main", WindowOp::Minimize).ok());
  pump_until([] { return backend_->window_query("main", WindowQuery::Minimized).value_or(false); });
  EXPECT_TRUE(backend_->window_query("main", WindowQuery::Minimized).value());
  ASSERT_TRUE(backend_->window_op("main", WindowOp::Unminimize).ok());
  ASSERT_TRUE(backend_->window_op("main", WindowOp::Focus).ok());
  pump_until([] { return backend_->window_query("main", WindowQuery::Focused).value_or(false); });
  EXPECT_FALSE(backend_->window_query("main", WindowQuery::Minimized).value());
  EXPECT_TRUE(backend_->window_query("main", WindowQuery::Focused).value());

  // Hiding is visible in the query at once, with no pumping. The window stays hidden from here on,
  // which matters for the closing below.
  ASSERT_TRUE(backend_->window_op("main", WindowOp::Hide).ok());
  EXPECT_FALSE(backend_->window_query("main", WindowQuery::Visible).value());
  EXPECT_FALSE(backend_->window_op("missing", WindowOp::Show).ok());
  EXPECT_FALSE(backend_->inner_size("missing").ok());

  ASSERT_TRUE(backend_->window_op("second", WindowOp::Close).ok());
  pump_until([] { return !backend_->has_window("second"); });
  // "main" is hidden but still open, so closing "second" must not count as closing the last
  // window.
  EXPECT_EQ(host_->last_window_closed, 0);
  ASSERT_TRUE(backend_->window_op("main", WindowOp::Close).ok());
  pump_until([] { return !backend_->has_window("main"); });
  // Only the two kinds that belong to closing are kept, since sizes, focus and moves may be mixed
  // in between. The joined list then checks that each window is asked to close before it is
  // destroyed, and that "second" is done before "main".
  std::vector<std::string> order;
  for (const auto& [label, e] : host_->window_events)
    if (e.kind == WindowEventKind::CloseRequested || e.kind == WindowEventKind::Destroyed)
      order.push_back(label + (e.kind == WindowEventKind::Destroyed ? ":destroyed" : ":close"));
  EXPECT_EQ(order, (std::vector<std::string>{"second:close", "second:destroyed", "main:close", "main:destroyed"}));
  EXPECT_EQ(host_->last_window_closed, 1);
}

// The theme a window asks for is GTK's by the time the window is first drawn.
TEST_F(GtkBackendTest, AWindowsThemeHoldsFromItsFirstFrame) {
  // Dark comes first and Light second, so the second round also shows that the setting is switched
  // back and not just left as it was.
  for (Theme theme : {Theme::Dark, Theme::Light}) {
    WindowOptions o;
    o.label = "themed";
    o.title = "shell test themed";
    o.inner_size = {200, 150};
    o.theme = theme;
    ASSERT_TRUE(backend_->create_window(o).ok());
    // The draw handler writes into this local through a pointer, so it must be disconnected before
    // the round ends.
    struct FirstFrame {
      bool drawn = false;
      gboolean dark = FALSE;
    } first;
    gulong handler = g_signal_connect(GTK_WIDGET(gtk_window_titled(o.title)), "draw",
                                      G_CALLBACK(+[](GtkWidget*, cairo_t*, FirstFrame* f) -> gboolean {
                                        // Only the value seen by the first draw is kept; a theme
                                        // applied a frame late would be corrected in later draws
                                        // and go unnoticed.
                                        if (!f->drawn) {
                                          g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                                                       &f->dark, nullptr);
                                        }
                                        f->drawn = true;
                                        // FALSE lets the drawing go on to the other handlers.
                                        return FALSE;
                                      }),
                                      &first);
    pump_until([&] { return first.drawn; });
    g_signal_handler_disconnect(gtk_window_titled(o.title), handler);
    EXPECT_TRUE(first.drawn);
    EXPECT_EQ(bool(first.dark), theme == Theme::Dark);
    ASSERT_TRUE(backend_->window_op("themed", WindowOp::Close).ok());
    // The label and title are used again in the next round, so this window has to be gone before
    // the next one is created.
    pump_until([] { return !backend_->has_window("themed"); });
  }
}

TEST_F(GtkBackendTest, AFramelessWindowResizesFromItsEdgeAndMovesFromThePage) {
  host_->pages["/p.html"] = page("#0000ff");
  ASSERT_TRUE(open_window("main", 300, 200).ok());
  ASSERT_TRUE(add_view("main", "content", embedded_url("p.html"), {0, 0}, {300, 200}).ok());
  ASSERT_TRUE(backend_->set_window_position("main", {100, 100}).ok());
  pump_until([] { return host_->loaded("content", "p.html"); });
  GtkWindow* win = gtk_window_titled("shell test main");
  ASSERT_NE(win, nullptr);
  // The window manager moves the window on its own time. The mouse coordinates below are computed
  // from the origin, so they would miss the corner if they were read before the move was done.
  pump_until([&] {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(win)), &x, &y);
    return x == 100 && y == 100;
  });
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(win)), &ox, &oy);

  // Press on the bottom-right corner, over the web view, and drag.
  std::string drag = "xdotool mousemove " + std::to_string(ox + 298) + " " + std::to_string(oy + 198) +
                     " mousedown 1 mousemove " + std::to_string(ox + 340) + " " + std::to_string(oy + 240) +
                     " sleep 0.2 mousemove " + std::to_string(ox + 360) + " " + std::to_string(oy + 260) +
                     " sleep 0.2 mouseup 1";
  // std::system() blocks until the mouse commands are over, yet this thread has to keep handling
  // the events they cause. The command therefore runs on another thread while the loop is pumped
  // here.
  auto done = std::async(std::launch::async, [&] { return std::system(drag.c_str()); });
  pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  ASSERT_EQ(done.get(), 0);
  // The press is 2 pixels inside the corner of a 300x200 window, at (298, 198). Dragging to 340
  // and then 360 adds 42 and then 62 pixels, so a width of about 342 and then 362 is expected;
  // either passes the limit of 340.
  pump_until([] { return backend_->inner_size("main").value().width > 340; }, 3000);
  auto size = backend_->inner_size("main").value();
  EXPECT_GT(size.width, 340u);
  EXPECT_GT(size.height, 240u);

  // A press inside the page and a drag asked for while the button is down
  // (what a drag region does) moves the window.
  auto xdotool = [](const std::string& args) {
    // The arguments are copied into the task, as it runs on another thread. The exit status is
    // returned, so each caller can tell a failed xdotool from a window that did not react.
    auto run = std::async(std::launch::async, [args] { return std::system(("xdotool " + args).c_str()); });
    pump_until([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return run.get();
  };
  // The origin read before the resize is still right, because pulling the bottom-right corner
  // leaves the top-left one where it was.
  int px = ox + 150, py = oy + 100;
  // The button is left down when this command returns; the drag has to be requested in that state,
  // and the release comes only at the end of the next command.
  ASSERT_EQ(xdotool("mousemove " + std::to_string(px) + " " + std::to_string(py) + " mousedown 1"), 0);
  ASSERT_TRUE(backend_->window_op("main", WindowOp::StartDragging).ok());
  ASSERT_EQ(xdotool("mousemove " + std::to_string(px + 60) + " " + std::to_string(py + 40) + " sleep 0.2 mousemove " +
                    std::to_string(px + 80) + " " + std::to_string(py + 50) + " sleep 0.2 mouseup 1"),
            0);
  // The pointer travels 80 to the right and 50 down in all, so from (100, 100) the window should
  // come to about (180, 150). The limits of 160 and 130 leave 20 pixels for the part of the motion
  // that starts the drag.
  pump_until([&] { return backend_->outer_position("main").value().x >= 160; }, 3000);
  PhysicalPosition moved = backend_->outer_position("main").value();
  EXPECT_GE(moved.x, 160);
  EXPECT_GE(moved.y, 130);
  EXPECT_EQ(backend_->inner_size("main").value().width, size.width);  // moved, not resized
}

TEST_F(GtkBackendTest, DialogsReportThePressedButton) {
  MessageDialog dialog{"Question", "Go on?", MessageKind::Warning, {"Continue", "Cancel", "Later"}};
  // The answers are collected in a list so that a callback called twice would show up as a second
  // entry.
  std::vector<std::optional<std::size_t>> answers;
  backend_->show_message(dialog, [&](std::optional<std::size_t> a) { answers.push_back(a); });
  pump_until([] { return gtk_window_titled("Question") != nullptr; });
  GtkWindow* shown = gtk_window_titled("Question");
  ASSERT_NE(shown, nullptr);
  // The response ids are the indices of the buttons, so 2 stands for "Later" and has to come back
  // as 2.
  gtk_dialog_response(GTK_DIALOG(shown), 2);
  pump_until([&] { return !answers.empty(); });
  EXPECT_EQ(answers, (std::vector<std::optional<std::size_t>>{2}));

  // The blocking form: the user closes the first one and answers the second.
  for (std::optional<std::size_t> expected : {std::optional<std::size_t>{}, std::optional<std::size_t>{1}}) {
    // ask() does not return until the dialog is answered, so the answer has to be arranged
    // beforehand. The timer fires on the loop that ask() runs, tries again until the dialog
    // exists, and then removes itself.
    guint timer = g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
          GtkWindow* w = gtk_window_titled("Question");
          if (!w) return G_SOURCE_CONTINUE;
          auto* want = static_cast<std::optional<std::size_t>*>(data);
          // An empty expectation is played as the window being closed, which GTK reports as a
          // delete event and the backend must turn into no answer at all, not into a button index.
          gtk_dialog_response(GTK_DIALOG(w), *want ? gint(**want) : GTK_RESPONSE_DELETE_EVENT);
          return G_SOURCE_REMOVE;
        },
        &expected);
    EXPECT_EQ(backend_->ask(dialog), expected);
    (void)timer;
  }
}

// The kind reaches the toolkit as the dialog's message type, and custom
// buttons replace the single OK, in order (the link confirmation's shape).
TEST_F(GtkBackendTest, DialogKindIsTheMessageType) {
  struct Case {
    MessageKind kind;
    GtkMessageType type;
    std::vector<std::string> buttons, shown;
  } cases[] = {
      {MessageKind::Info, GTK_MESSAGE_INFO, {"Continue", "Cancel"}, {"Continue", "Cancel"}},
      {MessageKind::Warning, GTK_MESSAGE_WARNING, {}, {"OK"}},
      {MessageKind::Error, GTK_MESSAGE_ERROR, {}, {"OK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    bool answered = false;
    backend_->show_message(MessageDialog{"Kind", "Text", c.kind, c.buttons},
                           [&](std::optional<std::size_t>) { answered = true; });
    pump_until([] { return gtk_window_titled("Kind") != nullptr; });
    GtkWindow* shown = gtk_window_titled("Kind");
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(shown));
    GtkMessageType type{};
    g_object_get(shown, "message-type", &type, nullptr);
    EXPECT_EQ(type, c.type);
    std::vector<std::string> labels;
    // The buttons are looked up by response id, which follows the order they were given in, and
    // ids without a button are skipped. Probing up to 3 would also reveal a surplus button, such
    // as an OK left beside the custom ones.
    for (gint i = 0; i < 4; ++i)
      if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(shown), i))
        labels.push_back(gtk_button_get_label(GTK_BUTTON(b)));
    EXPECT_EQ(labels, c.shown);
    gtk_dialog_response(GTK_DIALOG(shown), 0);
    // The next case looks for the same title, so this dialog is answered and waited for before
    // going on.
    pump_until([&] { return answered; });
  }
}

// Runs steps on the loop, one try per tick, while a blocking dialog holds
// the test's own call; a step that returns false is tried again. When the
// steps take too long the dialog is dismissed, so that the call returns.
class Steps {
 public:
  // The timer starts here, so the object has to be made before the blocking call. The 30 seconds
  // are counted from this moment and cover all the steps together, not each one.
  Steps(std::string dialog_title, std::vector<std::function<bool()>> steps)
      : title_(std::move(dialog_title)), steps_(std::move(steps)),
        deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(30)) {
    source_ = g_timeout_add(100, tick, this);
  }
  // A dialog answered before the last step (a failing test) leaves the
  // timer running: it must not tick into a later test.
  ~Steps() {
    if (source_ != 0) g_source_remove(source_);
  }
  // The timer holds this object's address and the destructor removes the timer by its id, so a
  // copy would remove a source it does not own.
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;
  bool finished() const { return next_ == steps_.size(); }

 private:
  // Runs on the loop that the blocking dialog keeps going, at most one step per tick, so GTK can
  // process the effects of one step before the next looks at them. The deadline is checked only
  // between steps; a step that itself blocks is not interrupted.
  static gboolean tick(gpointer data) {
    auto* self = static_cast<Steps*>(data);
    if (self->next_ < self->steps_.size() && self->steps_[self->next_]()) ++self->next_;
    if (self->finished()) return self->stop();
    if (std::chrono::steady_clock::now() > self->deadline_) {
      ADD_FAILURE() << "step " << self->next_ << " never came true";
      if (GtkWindow* w = gtk_window_titled(self->title_)) gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
      return self->stop();
    }
    return G_SOURCE_CONTINUE;
  }
  gboolean stop() {
    // GLib destroys the source when G_SOURCE_REMOVE is returned, so the id is forgotten first;
    // otherwise the destructor would try to remove a source that no longer exists.
    source_ = 0;
    return G_SOURCE_REMOVE;
  }
  std::string title_;
  std::vector<std::function<bool()>> steps_;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  guint source_ = 0;
};

// The X window of one of our windows, found by its title as xdotool sees it.
std::string xid_of(GtkWidget* window) {
  std::string pattern;
  for (const char* c = gtk_window_get_title(GTK_WINDOW(window)); *c; ++c) {
    if (std::strchr("\\^$.|?*+()[]{}", *c)) pattern += '\\';
    pattern += *c;
  }
  return gui_tests::find_window(pattern).value_or("");
}

// What the screen shows of a widget now: its pixels, row by row.
std::string look_of(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, ox = 0, oy = 0;
  // The widget's corner is first expressed within its toplevel and then moved by the toplevel's
  // origin, which gives the root coordinates the shot needs.
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + x, oy + y,
                                               gtk_widget_get_allocated_width(widget),
                                               gtk_widget_get_allocated_height(widget));
  if (!shot) return {};
  std::string out;
  // Only the bytes of real pixels are copied from each row. The padding up to the rowstride has no
  // defined content and could make two equal pictures compare as different.
  const int row = gdk_pixbuf_get_width(shot) * gdk_pixbuf_get_n_channels(shot);
  for (int r = 0; r < gdk_pixbuf_get_height(shot); ++r)
    out.append(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot)) + r * gdk_pixbuf_get_rowstride(shot), row);
  g_object_unref(shot);
  return out;
}

// Gives null when no button carries that response id.
GtkWidget* button_of(GtkWindow* dialog, gint response) {
  return gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
}

// Tab goes from stop to stop of a message dialog: each is one of its buttons,
// and each shows that it has the focus (its pixels change from how it looked
// before the keyboard was used). A stop that shows nothing, or a focusable
// frame around the text, would fail.
TEST_F(GtkBackendTest, EveryTabStopOfADialogIsAButtonThatShowsItsFocus) {
  using namespace std::chrono_literals;
  struct Case {
    MessageDialog dialog;
    std::set<std::string> stops;
  } cases[] = {
      {MessageDialog{"Open it?", "Open chat 42\n\nNothing happens until you confirm.", MessageKind::Info,
                     {"Continue", "Cancel"}, std::nullopt, 1, 0, 300ms},
       {"Continue", "Cancel"}},
      {MessageDialog{"Refused", "That link isn't a valid URL.", MessageKind::Warning, {}}, {"OK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog.title);
    GtkWindow* dialog = nullptr;
    std::map<GtkWidget*, std::string> unfocused;  // each button before any key
    std::set<std::string> stops;
    int tabs = 0, ticks = 0;
    // True on every fifth tick, which gives the dialog about half a second to finish drawing
    // before its picture is taken. The counter is shared with the Tab step below, which goes on
    // from where this one stops.
    auto settle = [&] { return ++ticks % 5 == 0; };
    // The steps hold references to the locals above. Being declared after them, this object is
    // destroyed first and takes its timer away before they go.
    Steps steps(c.dialog.title, {
        [&] { return (dialog = gtk_window_titled(c.dialog.title)) && gtk_widget_get_mapped(GTK_WIDGET(dialog)); },
        [&] {
          // The pointer is parked in the screen's corner, because a button under it would be drawn
          // in its hover look. The dialog is then activated, as the Tab keys go to whichever
          // window is active.
          gui_tests::xdotool({"mousemove", "0", "0"});
          gui_tests::xdotool({"windowactivate", "--sync", xid_of(GTK_WIDGET(dialog))});
          return true;
        },
        [&] {
          // A button that is still disabled looks different and is passed over by Tab, so the
          // reference pictures are taken only when all of them can be used.
          for (gint i = 0; i < gint(c.stops.size()); ++i)
            if (!gtk_widget_get_sensitive(button_of(dialog, i))) return false;  // the accepting one waits
          return true;
        },
        settle,
        [&] {
          for (gint i = 0; i < gint(c.stops.size()); ++i) unfocused[button_of(dialog, i)] = look_of(button_of(dialog, i));
          return true;
        },
        [&] {
          // Buttons fade between looks: each picture waits a few ticks.
          if (++ticks % 4 != 0) return false;
          // Each pass checks the result of the Tab sent by the pass before, so the first has
          // nothing to check. The focused widget must be one of the known buttons and look
          // changed; every other button must look as it did at the start, so losing the focus is
          // checked as well.
          if (tabs > 0) {
            GtkWidget* focus = gtk_window_get_focus(dialog);
            const std::string name = focus ? G_OBJECT_TYPE_NAME(focus) : "nothing";
            EXPECT_TRUE(focus && unfocused.count(focus)) << "Tab " << tabs << " stopped on " << name;
            for (const auto& [button, look] : unfocused) {
              const std::string label = gtk_button_get_label(GTK_BUTTON(button));
              const bool changed = look_of(button) != look;
              if (button != focus) {
                EXPECT_FALSE(changed) << "Tab " << tabs << ": " << label << " changed without the focus";
              } else {
                stops.insert(label);
                EXPECT_TRUE(changed) << "Tab " << tabs << ": " << label << " shows no focus";
              }
            }
          }
          // Two full rounds: with two buttons that is four Tabs, checked on passes two to five.
          // This covers the wrap from the last button back to the first and a button being focused
          // a second time.
          if (tabs == 2 * int(c.stops.size())) return true;
          gui_tests::xdotool({"key", "Tab"});
          ++tabs;
          return false;
        },
        [&] {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
          return true;
        },
    });
    (void)backend_->ask(c.dialog);
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(stops, c.stops) << "not every button was reached";
  }
}

// The accepting button of a dialog on the screen works only after the delay
// in front of the user without a break: another window taking the focus, or
// one laid over a corner of the dialog, starts the delay again; a press that
// comes too early answers nothing.
TEST_F(GtkBackendTest, ContinueWaitsForAnUnbrokenDelayInFront) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  constexpr auto DELAY = 600ms;
  const MessageDialog question{"Consent?", "Open chat 42", MessageKind::Info, {"Continue", "Cancel"},
                               std::nullopt, 1, 0, DELAY};
  // Filled in by the steps while ask() blocks. They hold these by reference, so all of them are
  // declared before the Steps object.
  GtkWindow* dialog = nullptr;
  GtkWidget* other = nullptr;
  GtkWidget* cover = nullptr;
  // The earliest moment at which the current run of the delay can have begun; the steps set it
  // anew whenever they cause a restart.
  Clock::time_point since;
  std::vector<std::string> log;  // what each run of the delay did
  auto works = [&] { return gtk_widget_get_sensitive(button_of(dialog, 0)) != FALSE; };
  // The delay runs from `since`: Continue waits, then works.
  auto waits_then_works = [&](const char* what) -> std::function<bool()> {
    // The label is copied, since the parameter is gone by the time the step runs; the test's
    // locals are taken by reference, as they outlive the steps.
    return [&, what] {
      const auto elapsed = Clock::now() - since;
      // Before Continue works the step is simply tried again. After 5 seconds it records a failure
      // and counts as done, so the remaining steps still run and the dialog still gets its answer.
      if (!works()) return elapsed > 5s && (ADD_FAILURE() << what << ": Continue never worked", true);
      // The step sees the change only on a tick, so it can measure too long but hardly too short.
      // With 600 ms, anything from 550 ms counts as waited; a button that works after 200 ms is
      // logged as too soon.
      log.push_back(std::string(what) + (elapsed >= DELAY - 50ms ? ": waited" : ": too soon"));
      return true;
    };
  };
  auto refocus = [&](const char* what) -> std::function<bool()> {
    return [&, what] {
      gui_tests::xdotool({"windowactivate", "--sync", xid_of(GTK_WIDGET(dialog))});
      since = Clock::now();
      // Were this press to be taken as an answer, ask() would return with steps left over, and the
      // check of steps.finished() would fail.
      gtk_button_clicked(GTK_BUTTON(button_of(dialog, 0)));  // too early: no answer
      log.push_back(std::string(what) + (works() ? ": works at once" : ": waits"));
      return true;
    };
  };
  Steps steps(question.title, {
      [&] {
        // The delay cannot have begun before the dialog was on the screen.
        since = Clock::now();
        return (dialog = gtk_window_titled(question.title)) && gtk_widget_get_mapped(GTK_WIDGET(dialog));
      },
      [&] {
        gtk_button_clicked(GTK_BUTTON(button_of(dialog, 0)));  // too early: no answer
        log.push_back(works() ? "shown: works at once" : "shown: waits");
        return true;
      },
      waits_then_works("shown"),
      [&] {
        other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(other), "elsewhere");
        gtk_widget_show(other);
        return true;
      },
      [&] {
        // The new window may not be findable yet. An empty id leads to another try, and the
        // activation is sent only when there is a window to name.
        const std::string id = xid_of(other);
        if (!id.empty()) gui_tests::xdotool({"windowactivate", "--sync", id});
        return !id.empty();
      },
      [&] {
        // Continue stays enabled until the loss of focus has been handled, so this is tried until
        // it is disabled; if that never happens, the deadline of Steps ends the test.
        if (works()) return false;
        log.push_back("focus elsewhere: stops");
        return true;
      },
      refocus("focus back"),
      waits_then_works("focus back"),
      [&] {
        int x = 0, y = 0;
        gtk_window_get_position(dialog, &x, &y);
        // A popup window is not managed by the window manager, so it lies on top without taking
        // the focus. It overlaps just 80x40 pixels at the dialog's corner, which must already be
        // enough to stop the delay.
        cover = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_move(GTK_WINDOW(cover), x, y);
        gtk_window_resize(GTK_WINDOW(cover), 80, 40);
        gtk_widget_show(cover);
        return true;
      },
      [&] {
        if (works()) return false;
        // Shows that the dialog was still the active window, so Continue was disabled by being
        // covered and not by a lost focus.
        EXPECT_EQ(gui_tests::active_window(), xid_of(GTK_WIDGET(dialog))) << "the cover took the focus";
        log.push_back("covered: stops");
        gtk_widget_destroy(cover);
        since = Clock::now();
        return true;
      },
      waits_then_works("uncovered"),
      [&] {
        // The same call that had no effect earlier now has to answer the dialog, and ask() returns
        // index 0.
        gtk_button_clicked(GTK_BUTTON(button_of(dialog, 0)));
        return true;
      },
  });
  EXPECT_EQ(backend_->ask(question), std::optional<std::size_t>(0));
  EXPECT_TRUE(steps.finished());
  if (other) gtk_widget_destroy(other);
  // The whole story is compared at once, so a missing restart, a wrong order or a delay that was
  // too short shows up in the place where it happened.
  EXPECT_EQ(log, (std::vector<std::string>{"shown: waits", "shown: waited", "focus elsewhere: stops", "focus back: waits",
                                           "focus back: waited", "covered: stops", "uncovered: waited"}));
}

TEST_F(GtkBackendTest, TrayRefusesBadInput) {
  TrayOptions bad;
  bad.id = "t";
  // Three bytes cannot fill a 2x2 icon, which needs 2 * 2 * 4 = 16, so the tray must be refused.
  // The good icon below has the 16 * 16 * 4 = 1024 bytes its size calls for.
  bad.icon_rgba = {1, 2, 3};
  bad.icon_width = 2;
  bad.icon_height = 2;
  EXPECT_FALSE(backend_->create_tray(bad).ok());
  TrayOptions good;
  good.id = "t";
  good.tooltip = "Tray";
  good.icon_rgba.assign(16 * 16 * 4, 200);
  good.icon_width = good.icon_height = 16;
  good.menu = {{"show", "Show"}, {"-", ""}, {"safe", "Safe mode", true, false}};
  ASSERT_TRUE(backend_->create_tray(good).ok());
  // The id is taken by the tray just made; the refused one above must not have reserved it, or the
  // first creation would have failed.
  EXPECT_FALSE(backend_->create_tray(good).ok());
  backend_->set_tray_item("t", "safe", std::string("Safe mode (on)"), true, false);
  // An item id that is not in the menu has to be ignored without harm, as the call has no result
  // to report it with.
  backend_->set_tray_item("t", "nonexistent", std::string("x"), std::nullopt, std::nullopt);
  backend_->remove_tray("t");
  EXPECT_TRUE(backend_->create_tray(good).ok());  // the id is free again
  backend_->remove_tray("t");
}

// The loop: ready first, work from other threads, and dropped work once the
// loop has ended, so that a waiting worker is not left hanging.
TEST(GtkBackendLoop, PostedWorkRunsAfterReadyAndIsDroppedAfterTheEnd) {
  // A host that does nothing but let navigations through. This test uses a backend of its own and
  // not the suite's, because it runs the loop to its end.
  struct Quiet : BackendHost {
    void on_window_event(const std::string&, const WindowEvent&) override {}
    void on_navigation(const std::string&, const NavigationRequest&, NavigationAnswer answer) override {
      answer(true);
    }
    void on_page_load(const std::string&, const PageLoadEvent&) override {}
    void on_ipc_message(const IpcMessage&, IpcReply) override {}
    EmbeddedResponse on_embedded_request(const std::string&) override { return {}; }
    void on_tray_menu_item(const std::string&, const std::string&) override {}
    void on_tray_icon_event(const std::string&, const TrayIconEvent&) override {}
    void on_last_window_closed() override {}
  } host;
  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend->init(host, AppConfig{}).ok());
  std::vector<std::string> order;
  // Posting before the loop runs is accepted, but the work has to wait until the ready callback is
  // through, as the order checked below shows.
  ASSERT_TRUE(backend->post([&] { order.push_back("posted before run"); }));
  // The promise is moved into work that is never run. It sits behind a shared pointer there, which
  // keeps the lambda copyable although a promise is not.
  std::promise<void> never_run;
  std::future<void> abandoned = never_run.get_future();
  backend->run([&] {
    order.push_back("ready");
    EXPECT_TRUE(backend->is_main_thread());
    // The loop's thread is blocked in join() while the other thread posts, so post() must only
    // queue the work and return; if it waited for the work to run, the two would hang on each
    // other.
    std::thread([&] {
      EXPECT_FALSE(backend->is_main_thread());
      backend->post([&] {
        order.push_back("from a thread");
        backend->quit();
        // Queued behind the quit: never runs, and its promise breaks.
        backend->post([p = std::make_shared<std::promise<void>>(std::move(never_run))] { p->set_value(); });
      });
    }).join();
  });
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "posted before run", "from a thread"}));
  // Once the loop has ended, work is refused with false, so a caller can tell that it will not
  // run.
  EXPECT_FALSE(backend->post([] {}));
  // Dropping the queued work destroys the promise, which makes the future ready with a
  // broken-promise error. Readiness is asserted without waiting first, because get() would block
  // forever if the work were still held somewhere.
  ASSERT_EQ(abandoned.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(abandoned.get(), std::future_error);
}

}  // namespace
}  // namespace shell
