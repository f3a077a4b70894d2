// What the web engine would do for a page by itself, tried on the GTK
// backend's real window: downloads, the context menu, print, drops from
// another X client, and a page message with a NUL inside. A web view of the
// program's own interface (a title bar, a wizard) sits beside a document
// view (the content surface, Local Mode's windows). The test process has
// HOME and the temporary folder of its own, and nothing may appear in them.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/os/process.hpp"
#include "platform/window-shell/gtk/gtk_backend.hpp"
#include "tests/gui/gtk_test_host.hpp"
#include "tests/gui/x_tools.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using gtk_test::Host;
using gtk_test::page;
using gtk_test::pump_for;
using gtk_test::pump_until;
using gtk_test::TinyHttp;
using ::testing::IsEmpty;

// The window is twice as wide as one view, and at() adds VIEW_W to reach the interface view on the
// right.
constexpr int VIEW_W = 300, VIEW_H = 300;
// The picture is inside the URL, so the menu page needs no further request to show it.
const char* const PNG_1X1 =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

// Every path below a folder with its size, to see what appeared or changed.
std::map<std::string, std::uintmax_t> snapshot(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  // Error codes take the place of exceptions here: a folder that does not exist gives an empty
  // map, and an error on the way ends the walk with what was found so far.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code size_ec;
    // Folders and other entries that are not regular files count as 0, so for them only their
    // presence is compared.
    out[it->path().string()] = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
  }
  return out;
}

// Runs xdotool while the loop keeps turning, so the window answers meanwhile.
int xdotool(const std::string& args) {
  // std::system() blocks until xdotool ends, so it runs on a thread of its own. On this thread it
  // would stop the GTK loop, and the window could not handle the very clicks and keys being sent.
  auto run = std::async(std::launch::async, [args] { return std::system(("xdotool " + args).c_str()); });
  pump_until([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
  // The status of std::system(), which is 0 when the shell and xdotool succeeded; the tests
  // compare it with 0.
  return run.get();
}

// The items of the context menu on screen, without mnemonics ("-" for a
// separator); none when no menu is shown.
std::optional<std::vector<std::string>> shown_menu() {
  // Stays empty without a menu, which differs from a menu on screen that has no items.
  std::optional<std::vector<std::string>> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    // GTK shows a menu in a popup window of its own. The window can outlast the menu, so only a
    // mapped one counts.
    if (gtk_window_get_window_type(w) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(GTK_WIDGET(w))) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (!child || !GTK_IS_MENU(child)) continue;
    // Begins a fresh list, so with several menus up the last one listed is the one returned.
    out.emplace();
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) {
        out->push_back("-");
        continue;
      }
      const char* label = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) : nullptr;
      std::string text = label ? label : "";
      // GTK marks the mnemonic letter with an underscore: "_Copy" becomes "Copy", the form the
      // tests compare with.
      std::erase(text, '_');
      out->push_back(text);
    }
    // Only the list belongs to the caller, not the widgets in it, so nothing is unreferenced.
    g_list_free(items);
  }
  g_list_free(all);
  return out;
}

// The middle of another client's window on the screen.
std::optional<std::pair<int, int>> window_middle(const std::string& title) {
  std::optional<std::string> id;
  // The other client's window may take a moment to appear, so the search is repeated for up to 5 s
  // while the loop turns.
  pump_until([&] { return (id = gui_tests::find_window(title)).has_value(); }, 5000);
  if (!id) return std::nullopt;
  auto g = gui_tests::geometry(*id);
  // A window at x 900 that is 60 wide gives 930.
  return std::make_pair(g.x + g.width / 2, g.y + g.height / 2);
}

void close_menu() {
  // Without a menu the Escape key would go to the page or another window instead, so nothing is
  // sent.
  if (!shown_menu()) return;
  xdotool("key Escape");
  pump_until([] { return !shown_menu(); }, 3000);
}

// Walks the widget tree of each top-level window for a web view whose address contains url_part.
// With several matches the last one visited is returned, with none nullptr. The pointer is
// borrowed from the window and is of no use after the window closes.
WebKitWebView* view_showing(const std::string& url_part) {
  WebKitWebView* found = nullptr;
  // A std::function, because the visitor has to call itself and also has to pass through GTK's
  // plain C callback as a data pointer.
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* w) {
    if (WEBKIT_IS_WEB_VIEW(w)) {
      // Null as long as the view has loaded nothing.
      const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w));
      if (uri && std::string(uri).find(url_part) != std::string::npos) found = WEBKIT_WEB_VIEW(w);
    }
    // forall also reaches a container's internal children, which gtk_container_foreach() would
    // leave out.
    if (GTK_IS_CONTAINER(w))
      gtk_container_forall(
          GTK_CONTAINER(w), +[](GtkWidget* c, gpointer d) { (*static_cast<std::function<void(GtkWidget*)>*>(d))(c); },
          &visit);
  };
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) visit(GTK_WIDGET(l->data));
  g_list_free(all);
  return found;
}

// What the engine does with downloads, seen from outside the backend.
struct DownloadWatch {
  int started = 0;
  int ended = 0;
  // Listens on the view's web context, so downloads of other views that share the context count as
  // well.
  explicit DownloadWatch(WebKitWebView* view) {
    context_ = webkit_web_view_get_context(view);
    handler_ = g_signal_connect(context_, "download-started",
                                G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer self) {
                                  auto* watch = static_cast<DownloadWatch*>(self);
                                  ++watch->started;
                                  // WebKit sends "finished" after a failure or a cancel too, so a
                                  // refused download also raises ended, and started equals ended
                                  // once nothing is running.
                                  g_signal_connect(d, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer s) {
                                                     ++static_cast<DownloadWatch*>(s)->ended;
                                                   }),
                                                   self);
                                }),
                                this);
  }
  ~DownloadWatch() { g_signal_handler_disconnect(context_, handler_); }
  // The signal handlers hold the address of this object, so it must be neither copied nor moved.
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;

 private:
  // Borrowed from the view and not referenced here.
  WebKitWebContext* context_;
  gulong handler_;
};

// A print dialog, should one come, is recorded and cancelled: it would run
// a loop of its own and hold the test.
struct PrintDialogWatch {
  int seen = 0;
  guint source = 0;
  PrintDialogWatch() {
    // The timer sits on the default main context, which a dialog's own nested loop turns as well.
    // It therefore still fires while window.print() is being held by a dialog.
    source = g_timeout_add(
        50,
        +[](gpointer self) -> gboolean {
          GList* all = gtk_window_list_toplevels();
          for (GList* l = all; l; l = l->next) {
            // Compared by type name, so the dialog's class need not be known here.
            if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkPrintUnixDialog" &&
                gtk_widget_get_visible(GTK_WIDGET(l->data))) {
              // Counts sightings, not dialogs: one that stays up for two ticks counts twice. The
              // test only asks whether the number is 0.
              ++static_cast<PrintDialogWatch*>(self)->seen;
              gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
            }
          }
          g_list_free(all);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // The timer holds this object's address and must be gone before the object is.
  ~PrintDialogWatch() { g_source_remove(source); }
  PrintDialogWatch(const PrintDialogWatch&) = delete;
  PrintDialogWatch& operator=(const PrintDialogWatch&) = delete;
};

// The drag-and-drop helper: another X client offering one URI.
class DragSource {
 public:
  // Waits for the helper's first line, "ready". If the start fails, ready_ stays false and out_
  // stays null, so ready() has to be checked before next_line() is called.
  DragSource(const std::string& uri, int x, int y) {
    auto child = os::Child::start(os::ProcessOptions{.program = TAVO_BINARY_DIR "/tests/gui/drag-source",
                                                     .args = {title_, std::to_string(x), std::to_string(y), uri}});
    if (!child) return;
    child_ = std::make_unique<os::Child>(std::move(child.value()));
    out_ = child_->take_stdout();
    ready_ = next_line() == "ready";
  }
  ~DragSource() {
    // Ends the helper however far its drag has got, so its window cannot lie in the way of a later
    // case.
    if (child_) child_->kill_and_wait();
  }
  bool ready() const { return ready_; }
  const std::string& title() const { return title_; }
  // The next line it prints, while the loop keeps turning.
  std::string next_line() {
    // read_line() blocks, so it runs on another thread while this one keeps the window answering
    // the drag.
    auto line = std::async(std::launch::async, [this] { return out_->read_line().value_or(""); });
    pump_until([&] { return line.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
    // The pumping may have stopped at its 20 s limit. An empty string then stands for no line, as
    // it does for the end of the output.
    if (line.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return "";
    return line.get();
  }

 private:
  // The process id keeps the title apart from that of another run on the same display, since the
  // window is looked up by title. Member initializers run before the constructor's body, so the
  // title is set when the helper starts.
  std::string title_ = "doors drag source " + std::to_string(getpid());
  std::unique_ptr<os::Child> child_;
  std::unique_ptr<os::InputPipe> out_;
  bool ready_ = false;
};

// One backend serves the whole suite, while each test begins with a fresh Host and ends with no
// window left. Around each test the private HOME and temporary folder are compared, so a file that
// a page managed to leave there fails the test that caused it.
class WebViewDoors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The system's temporary folder is asked for before TMPDIR changes below, so the tree does not
    // end up inside the folder under watch.
    root_ = new fs::path(fs::temp_directory_path() / ("webview-doors-" + std::to_string(getpid())));
    for (const char* sub : {"home", "tmp", "xdg/data", "xdg/cache", "xdg/config", "xdg/run"})
      fs::create_directories(*root_ / sub);
    // The XDG specification wants the runtime folder open to its owner alone.
    fs::permissions(*root_ / "xdg/run", fs::perms::owner_all, fs::perm_options::replace);
    // Before the toolkit reads any of them.
    setenv("HOME", (*root_ / "home").c_str(), 1);
    setenv("TMPDIR", (*root_ / "tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (*root_ / "xdg/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*root_ / "xdg/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (*root_ / "xdg/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (*root_ / "xdg/run").c_str(), 1);
    // A file that has to survive: TearDown() reads it back, and one download case asks for this
    // very name.
    std::ofstream(*root_ / "home/important.txt") << "kept";
    // Only after the variables are set, because libraries read and keep such paths when they
    // start.
    auto started = gtk_test::start_suite_backend("org.example.doors");
    ASSERT_TRUE(started.ok()) << started.error().message;
    host_ = started->host;
    backend_ = started->backend;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*root_, ignored);
  }
  void SetUp() override {
    // Clears pages, reports, hooks and counts of the test before. The Host object itself stays in
    // place and is only assigned to, so pointers to it remain good.
    Host fresh;
    fresh.backend = backend_;
    *host_ = fresh;
    // Taken after the backend has started, so files made during its start do not count against a
    // test.
    home_before_ = snapshot(*root_ / "home");
    tmp_before_ = snapshot(*root_ / "tmp");
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may have left its menu open.
    close_menu();
    for (const auto& label : backend_->window_labels()) (void)backend_->window_op(label, WindowOp::Close);
    // Closing is finished by the loop. Waiting for the last window also gives the views time to go
    // before the folders are compared.
    pump_until([] { return backend_->window_labels().empty(); }, 3000);
    EXPECT_EQ(snapshot(*root_ / "home"), home_before_) << "something appeared or changed in HOME";
    EXPECT_EQ(snapshot(*root_ / "tmp"), tmp_before_) << "something appeared or changed in the temporary folder";
    // The snapshots compare sizes only, so the text is read to notice a file overwritten with the
    // same length.
    std::ifstream kept(*root_ / "home/important.txt");
    std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(text, "kept");
  }

  // Window "doors": the document view on the left, the interface view on
  // the right, each VIEW_W × VIEW_H.
  static void open_views(const std::string& document_url, const std::string& interface_url) {
    WindowOptions o;
    o.label = "doors";
    o.title = "webview doors";
    o.inner_size = {2.0 * VIEW_W, VIEW_H};
    // The window is asked for from x 100 to 700 and y 100 to 400, which leaves the drag source at
    // 900, 120 beside it.
    o.position = LogicalPoint{100, 100};
    o.decorations = false;
    // A test may open the views more than once. Without this the loads of an earlier window would
    // satisfy the wait below.
    host_->loads.clear();
    ASSERT_TRUE(backend_->create_window(o).ok());
    for (bool interface : {false, true}) {
      WebViewOptions v;
      v.label = interface ? "interface" : "document";
      v.url = interface ? interface_url : document_url;
      v.position = {interface ? double(VIEW_W) : 0.0, 0};
      v.size = {double(VIEW_W), double(VIEW_H)};
      // Apart from label, address and place, this flag is all that tells the two views apart, so
      // differences in what they allow come from it.
      v.app_interface = interface;
      ASSERT_TRUE(backend_->create_webview("doors", v).ok());
    }
    // The wait can also end at its time limit, so the condition is asserted again afterwards.
    pump_until([&] { return host_->loaded("document", "") && host_->loaded("interface", ""); });
    ASSERT_TRUE(host_->loaded("document", "") && host_->loaded("interface", ""));
  }

  // A point of a view on the screen.
  static std::pair<int, int> at(const std::string& view, int x, int y) {
    // Turns a point inside a view into screen coordinates for xdotool. With the window's origin at
    // 100, 100, the point 60, 30 of the interface view is 100 + 300 + 60 = 460 across and 130
    // down.
    GList* all = gtk_window_list_toplevels();
    int ox = 0, oy = 0;
    for (GList* l = all; l; l = l->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
      if (t && std::string(t) == "webview doors")
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(l->data)), &ox, &oy);
    }
    g_list_free(all);
    return {ox + (view == "interface" ? VIEW_W : 0) + x, oy + y};
  }
  static std::string xy(std::pair<int, int> p) { return std::to_string(p.first) + " " + std::to_string(p.second); }

  static inline fs::path* root_ = nullptr;
  static inline Host* host_ = nullptr;
  static inline Backend* backend_ = nullptr;
  std::map<std::string, std::uintmax_t> home_before_, tmp_before_;
};

// A link, a picture, a text field and empty page, top to bottom, on a page
// that tells the host which of them a context menu was asked for.
std::string menu_page() {
  // Three blocks of 60 pixels stand on top of each other without margins, and the body fills the
  // rest. The script reports the id of the element clicked, or its tag name where there is no id,
  // which is "BODY" for the empty part.
  return "<!doctype html><html style='height:100%'><body style='margin:0;height:100%;background:#fff'>"
         "<a id=link href='https://example.invalid/x' style='display:block;height:60px;background:#ccd'>link</a>"
         "<img id=picture src='" + std::string(PNG_1X1) + "' style='display:block;width:120px;height:60px'>"
         "<textarea id=field style='display:block;width:200px;height:60px;margin:0'>some words</textarea>"
         "<script>addEventListener('contextmenu', function (e) {"
         "  __SHELL__.invoke('report', {menu_for: e.target.id || e.target.tagName}); });</script>"
         "</body></html>";
}
// The middle of each block: the link covers 0 to 60, the picture 60 to 120 and the field 120 to
// 180. 260 lies below them, still inside the view's height of 300.
constexpr int LINK_Y = 30, PICTURE_Y = 90, FIELD_Y = 150, EMPTY_Y = 260;

TEST_F(WebViewDoors, TheContextMenuOffersEditingInADocumentAndNothingInTheInterface) {
  // Both views show the same page, so a different menu can only come from the kind of view.
  host_->pages["/menu.html"] = menu_page();
  host_->pages["/bar.html"] = menu_page();
  open_views(embedded_url("menu.html"), embedded_url("bar.html"));
  // The full list of what may be offered. Any other item, whatever the engine adds, fails the
  // test.
  const std::set<std::string> editing{"Cut", "Copy", "Paste", "Paste As Plain Text", "Delete", "Select All",
                                      "Copy Link Location", "-"};
  struct Case {
    const char* target;
    int y;
    std::vector<std::string> must_have;  // none: no menu at all
  } cases[] = {
      {"link", LINK_Y, {"Copy Link Location"}},
      {"picture", PICTURE_Y, {}},
      {"field", FIELD_Y, {"Cut", "Copy", "Paste", "Select All"}},
      {"BODY", EMPTY_Y, {}},
  };
  for (const Case& c : cases) {
    for (const std::string view : {"document", "interface"}) {
      SCOPED_TRACE(view + " view, right-click on " + c.target);
      // A report left from the case before would end the wait below too early.
      host_->reports.clear();
      // 60 across is inside the link, the picture, which is 120 wide, and the field, which is 200
      // wide. With --sync the pointer has arrived before the button is pressed.
      ASSERT_EQ(xdotool("mousemove --sync " + xy(at(view, 60, c.y)) + " click 3"), 0);
      // The page saw the click; the engine's menu, if any, follows at once.
      pump_until([&] { return host_->report_with("menu_for") != nullptr; });
      ASSERT_NE(host_->report_with("menu_for"), nullptr) << "the right-click did not reach the page";
      EXPECT_EQ((*host_->report_with("menu_for"))["menu_for"], c.target);
      const bool want_menu = view == "document" && !c.must_have.empty();
      // A menu that is wanted ends the wait as soon as it shows. That none comes can only be seen
      // by letting some time pass.
      if (want_menu) pump_until([] { return shown_menu().has_value(); }, 3000);
      else pump_for(500);
      auto menu = shown_menu();
      if (!want_menu) {
        EXPECT_FALSE(menu.has_value()) << "items: " << ::testing::PrintToString(menu.value_or(std::vector<std::string>{}));
      } else {
        ASSERT_TRUE(menu.has_value());
        for (const std::string& item : *menu) EXPECT_TRUE(editing.count(item)) << "offered: " << item;
        for (const std::string& item : c.must_have) EXPECT_THAT(*menu, ::testing::Contains(item));
        // Taking items out of the engine's menu can leave a separator with nothing above or below
        // it; neither end of the menu may be one.
        EXPECT_NE(menu->front(), "-");
        EXPECT_NE(menu->back(), "-");
      }
      close_menu();
    }
  }
  // The keyboard's menu key on the interface's focused text field.
  ASSERT_EQ(xdotool("mousemove --sync " + xy(at("interface", 60, FIELD_Y)) + " click 1"), 0);
  // Both keys ask for the context menu. The page must still get its event, and no menu may follow.
  for (const char* key : {"Menu", "shift+F10"}) {
    SCOPED_TRACE(key);
    host_->reports.clear();
    ASSERT_EQ(xdotool(std::string("key --clearmodifiers ") + key), 0);
    pump_until([&] { return host_->report_with("menu_for") != nullptr; });
    ASSERT_NE(host_->report_with("menu_for"), nullptr) << "the key did not reach the page";
    // The report comes before a menu would, so the time afterwards is what shows that none opens.
    pump_for(500);
    EXPECT_FALSE(shown_menu().has_value());
    close_menu();
  }
}

TEST_F(WebViewDoors, DownloadsAreRefusedBeforeAnythingIsWrittenAndThePageStays) {
  // The answers cover different reasons for a download: a plain file behind a download link, two
  // attachments and a type that cannot be shown. The framed one writes its header in capitals,
  // without a space or quotes, so a refusal cannot hang on one spelling.
  TinyHttp server({{"/page.html", page("#fff", "window.first_load = true;")}},
                  {{"/file.txt", {"text/plain", "from the server", ""}},
                   {"/attachment", {"text/plain", "attached", "Content-Disposition: attachment; filename=\"a.txt\"\r\n"}},
                   {"/framed", {"text/plain", "framed", "Content-Disposition: ATTACHMENT;filename=f.txt\r\n"}},
                   {"/octet", {"application/octet-stream", std::string(4096, '\x01'), ""}},
                   {"/engine.txt", {"text/plain", "by the engine", ""}}});
  host_->pages["/bar.html"] = page("#eee");
  open_views(server.origin() + "/page.html", embedded_url("bar.html"));
  // The engine's own view is needed for the calls below that go past the backend: starting a
  // download and reading a value from the page.
  WebKitWebView* view = view_showing("/page.html");
  ASSERT_NE(view, nullptr);
  // Made once the page is loaded and before the first case, so it sees the downloads of all cases.
  DownloadWatch downloads(view);

  struct Case {
    const char* name;
    std::string script;   // run in the page; empty: the engine downloads by itself
    std::string path;     // what the server is asked for; empty: nothing
  } cases[] = {
      {"a download link by script",
       "var a = document.createElement('a'); a.href = '/file.txt'; a.download = 'important.txt';"
       "document.body.appendChild(a); a.click();",
       "/file.txt"},
      {"a download link to a blob",
       "var a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['blob'])); a.download = 'b.txt';"
       "document.body.appendChild(a); a.click();",
       ""},
      {"an attachment", "location.href = '/attachment'", "/attachment"},
      {"an attachment in a frame",
       "var f = document.createElement('iframe'); f.src = '/framed'; document.body.appendChild(f);", "/framed"},
      {"a type the engine cannot show", "location.href = '/octet'", "/octet"},
      {"the engine's own download (its menu's items)", "", "/engine.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters run on through all cases, so each case compares against where they stood at its
    // start.
    const int started = downloads.started, ended = downloads.ended;
    if (c.script.empty()) {
      WebKitDownload* d = webkit_web_view_download_uri(view, (server.origin() + c.path).c_str());
      // The call hands over a reference. Dropping it does not stop the download, which the engine
      // holds while it runs.
      g_object_unref(d);
    } else {
      ASSERT_TRUE(backend_->eval("document", c.script).ok());
    }
    // The request went out, or the download began; then its end, if any.
    pump_until([&] { return (!c.path.empty() && server.requests(c.path) > 0) || downloads.started > started; });
    // True at once if no download began; otherwise it waits for the end of those that did.
    pump_until([&] { return downloads.ended - ended >= downloads.started - started; }, 5000);
    // Leaves time for a download that begins only after the server has answered; the comparison
    // below would then find it still running.
    pump_for(300);
    EXPECT_EQ(downloads.ended - ended, downloads.started - started) << "a download is still running";
    // Following an attachment or an unknown type must not move the view off its page.
    EXPECT_EQ(backend_->webview_url("document").value(), server.origin() + "/page.html");
  }
  // The page itself is still the first one loaded.
  bool alive = false;
  webkit_web_view_evaluate_javascript(
      view, "window.first_load === true", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer out) {
        // Gives null if the script failed, and then alive stays false. A value that does come
        // belongs to the caller and is released below.
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        *static_cast<bool*>(out) = v && jsc_value_to_boolean(v);
        if (v) g_object_unref(v);
      },
      &alive);
  // The script's result arrives through the loop, so it has to turn before alive can change.
  pump_until([&] { return alive; }, 5000);
  EXPECT_TRUE(alive) << "the page was left or reloaded";
}

TEST_F(WebViewDoors, PrintIsRefusedInEveryView) {
  // The report follows window.print() in the same handler, so it goes out only once print() has
  // returned. A dialog that held the page would keep it back.
  const std::string script =
      "addEventListener('message', function () { window.print(); __SHELL__.invoke('report', {printed: true}); });";
  host_->pages["/doc.html"] = page("#fff", script);
  host_->pages["/bar.html"] = page("#eee", script);
  open_views(embedded_url("doc.html"), embedded_url("bar.html"));
  // Has to be watching before the first print, since a dialog could otherwise hold the page with
  // nobody to cancel it.
  PrintDialogWatch dialogs;
  for (const std::string view : {"document", "interface"}) {
    SCOPED_TRACE(view);
    host_->reports.clear();
    // From a page event, not from the program: as a page's own script would.
    ASSERT_TRUE(backend_->eval(view, "postMessage('go', '*')").ok());
    pump_until([] { return host_->report_with("printed") != nullptr; });
    EXPECT_NE(host_->report_with("printed"), nullptr) << "window.print() did not return";
  }
  // Six ticks of the 50 ms timer, enough to notice a dialog that opens after print() has returned.
  pump_for(300);
  EXPECT_EQ(dialogs.seen, 0) << "a print dialog was shown";
}

TEST_F(WebViewDoors, NothingDroppedOnTheInterfaceIsTakenAndADocumentsDropGoesThroughTheHook) {
  // Reports each drag event the page sees, so the test can tell that the interface's page saw
  // none, not merely that nothing was loaded.
  const std::string script =
      "['dragenter', 'drop'].forEach(function (name) { addEventListener(name, function () {"
      "  __SHELL__.invoke('report', {dom_event: name}); }); });";
  host_->pages["/doc.html"] = page("#fff", script);
  host_->pages["/bar.html"] = page("#eee", script);
  // Placed outside the home and tmp folders, whose contents TearDown() compares.
  fs::path file = *root_ / "xdg/dropped.html";
  std::ofstream(file) << "<p>a file</p>";
  // The host lets web URLs through, but no file and nothing named "denied".
  host_->allow = [](const NavigationRequest& r) {
    // rfind with position 0 matches only at the start, so this refuses URLs that begin with
    // "file:". The link with "denied" in its path is an ordinary web address and falls to the
    // second test.
    return r.url.rfind("file:", 0) != 0 && r.url.find("denied") == std::string::npos;
  };
  // Nothing: neither the hook nor the page hears of the drop. Hook: the hook is asked exactly
  // once, for the dropped URL. HookIfAny: it may stay silent, but if asked, then only for that
  // URL.
  enum class Expect { Nothing, Hook, HookIfAny };
  struct Case {
    std::string view;
    std::string uri;
    Expect expect;
  } cases[] = {
      {"interface", "https://example.invalid/dropped-link", Expect::Nothing},
      {"interface", "file://" + file.string(), Expect::Nothing},
      {"document", "https://example.invalid/denied-link", Expect::Hook},
      // The engine does not always load a dropped file; when it does, it
      // asks the hook first like for any other URL.
      {"document", "file://" + file.string(), Expect::HookIfAny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view + " <- " + c.uri);
    open_views(embedded_url("doc.html"), embedded_url("bar.html"));
    // Cleared after the views are open, so requests for their first pages do not count as coming
    // from the drop.
    host_->navigations.clear();
    host_->reports.clear();
    DragSource source(c.uri, 900, 120);
    ASSERT_TRUE(source.ready()) << "the drag source did not start";
    auto found = window_middle(source.title());
    ASSERT_TRUE(found);
    const auto [sx, sy] = *found;
    // The middle of the view, well away from the border between the two.
    const auto [tx, ty] = at(c.view, VIEW_W / 2, VIEW_H / 2);
    // The button goes down on the source and rests for a moment before the pointer moves, and the
    // whole drag is one xdotool run.
    std::string drag = "mousemove --sync " + std::to_string(sx) + " " + std::to_string(sy) + " mousedown 1 sleep 0.2";
    // Twelve steps on a straight line, since a single jump might not be taken for a drag. From 930
    // to 250 across, step 6 is at 590 and step 12 exactly on the target.
    for (int i = 1; i <= 12; ++i)
      drag += " mousemove " + std::to_string(sx + (tx - sx) * i / 12) + " " + std::to_string(sy + (ty - sy) * i / 12) +
              " sleep 0.05";
    // A few moves over the target, as a hand would make, so the page has
    // answered the drag's position before the button goes up.
    for (int i = 1; i <= 4; ++i)
      drag += " sleep 0.2 mousemove " + std::to_string(tx + 2 * i) + " " + std::to_string(ty + 2 * i);
    drag += " sleep 0.3 mouseup 1";
    ASSERT_EQ(xdotool(drag), 0);
    // The helper has to report the end of its drag before the results are looked at.
    EXPECT_EQ(source.next_line(), "ended");
    if (c.expect == Expect::Hook) pump_until([] { return !host_->navigations.empty(); }, 5000);
    // An event that should not happen shows only if there is time for it. A dropped file gets 2 s,
    // because whether and when the engine loads it varies.
    pump_for(c.expect == Expect::HookIfAny ? 2000 : 500);
    switch (c.expect) {
      case Expect::Nothing:
        EXPECT_THAT(host_->navigations, IsEmpty());
        EXPECT_EQ(host_->report_with("dom_event"), nullptr) << "the interface's page saw the drag";
        break;
      case Expect::Hook:
        // Asserted, because the lines below read the first entry.
        ASSERT_EQ(host_->navigations.size(), 1u);
        EXPECT_EQ(host_->navigations[0].first, c.view);
        EXPECT_EQ(host_->navigations[0].second.url, c.uri);
        break;
      case Expect::HookIfAny:
        // Holds for an empty list as well, which is the case where the engine did not load the
        // file.
        for (const auto& [label, request] : host_->navigations) EXPECT_EQ(request.url, c.uri);
        break;
    }
    // Whatever the drop led to, both views must still show the pages they were opened with.
    EXPECT_EQ(backend_->webview_url("document").value(), embedded_url("doc.html"));
    EXPECT_EQ(backend_->webview_url("interface").value(), embedded_url("bar.html"));
    (void)backend_->window_op("doors", WindowOp::Close);
    // The next case opens a window with the same label and title, so this one has to be gone
    // first.
    pump_until([] { return backend_->window_labels().empty(); }, 3000);
  }
}

// The engine grants a pointer lock to any page after a click unless told
// otherwise; no page of the program's needs one, so every view refuses it.
TEST_F(WebViewDoors, APointerLockAskedForAfterAClickIsRefusedInEveryView) {
  // The lock is asked for inside a click handler, because engines want a user's gesture for it.
  // The page then reports "locked", "released" or "refused", so a lock that was granted is told
  // apart from a click that never arrived.
  const std::string script =
      "addEventListener('click', function () { document.body.requestPointerLock(); });"
      "document.addEventListener('pointerlockchange', function () {"
      "  __SHELL__.invoke('report', {lock: document.pointerLockElement ? 'locked' : 'released'}); });"
      "document.addEventListener('pointerlockerror', function () {"
      "  __SHELL__.invoke('report', {lock: 'refused'}); });";
  host_->pages["/doc.html"] = page("#fff", script);
  host_->pages["/bar.html"] = page("#eee", script);
  open_views(embedded_url("doc.html"), embedded_url("bar.html"));
  for (const std::string view : {"document", "interface"}) {
    SCOPED_TRACE(view);
    host_->reports.clear();
    ASSERT_EQ(xdotool("mousemove --sync " + xy(at(view, VIEW_W / 2, VIEW_H / 2)) + " click 1"), 0);
    pump_until([] { return host_->report_with("lock") != nullptr; }, 5000);
    ASSERT_NE(host_->report_with("lock"), nullptr) << "the click did not reach the page";
    EXPECT_EQ((*host_->report_with("lock"))["lock"], "refused");
    // Escape frees the pointer if a lock was granted after all, so a failure in one view does not
    // spoil the click in the next.
    xdotool("key Escape");
    pump_for(200);
  }
}

TEST_F(WebViewDoors, APageMessageArrivesWithItsWholeLength) {
  host_->pages["/doc.html"] = page("#fff");
  host_->pages["/bar.html"] = page("#eee");
  open_views(embedded_url("doc.html"), embedded_url("bar.html"));
  // Sends the event straight from a script instead of through invoke(), so the text reaches the
  // host exactly as written. The doubled backslash leaves the escape to JavaScript, which turns it
  // into a real NUL character in the message.
  ASSERT_TRUE(backend_
                  ->eval("interface",
                         "document.dispatchEvent(new CustomEvent('__shell_ipc', {detail: "
                         "'{\"cmd\":\"report\",\"args\":{}}\\u0000junk'}))")
                  .ok());
  pump_until([] { return !host_->messages.empty(); });
  // The part before the NUL is a complete command by itself, so a message cut off there would
  // still look right. Only the whole body shows the difference.
  ASSERT_EQ(host_->messages.size(), 1u);
  // The length is given because a string built from the literal alone would end at the NUL: 26
  // characters of JSON, the NUL and 4 of "junk" make 31.
  EXPECT_EQ(host_->messages[0].body, std::string("{\"cmd\":\"report\",\"args\":{}}\0junk", 31));
}

}  // namespace
}  // namespace shell
