#include "platform/window-shell/gtk/gtk_backend.hpp"

#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "platform/window-shell/gtk/bridge_world.hpp"
#include "platform/window-shell/gtk/gtk_tray.hpp"
#include "platform/window-shell/gtk/rect_box.hpp"
#include "platform/window-shell/gtk/x11_display.hpp"

namespace shell {
namespace {

// Width of the band at a frameless window's edge that starts a resize.
constexpr int RESIZE_BAND = 6;
// How long a synchronous question to the engine (cookies) may take.
constexpr guint ENGINE_WAIT_MS = 5000;
// Width of a message dialog's text before it wraps.
constexpr int MESSAGE_WIDTH_CHARS = 60;

std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Logical rectangle in whole GTK units; the edges are rounded so that two
// neighbouring rectangles never leave a gap between them.
GdkRectangle to_rect(LogicalPoint p, LogicalSize s) {
  int x0 = int(std::lround(p.x)), y0 = int(std::lround(p.y));
  int x1 = int(std::lround(p.x + std::max(0.0, s.width)));
  int y1 = int(std::lround(p.y + std::max(0.0, s.height)));
  return GdkRectangle{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

class GtkBackend;

// User data of signal handlers: the backend and the label they belong to.
struct Tag {
  GtkBackend* backend;
  std::string label;
};
void free_tag(gpointer data, GClosure*) { delete static_cast<Tag*>(data); }

template <class F>
void connect(gpointer instance, const char* signal, F* handler, GtkBackend* backend, const std::string& label) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new Tag{backend, label}, free_tag, GConnectFlags(0));
}

struct WindowEntry {
  std::string label;
  GtkWindow* window = nullptr;
  GtkWidget* box = nullptr;
  bool frameless = false;
  bool resizable = true;
  bool minimized = false;
  bool fullscreen = false;
  PhysicalSize size;
  PhysicalPosition position;
  int scale = 1;
  GdkCursor* edge_cursor = nullptr;  // the cursor set while over a resize band
};

struct WebViewEntry {
  std::string label;
  std::string window;
  WebKitWebView* view = nullptr;
};

struct Profile {
  WebKitWebContext* context = nullptr;
};

// Takes the backend's last calls while it is being destroyed.
struct QuietHost final : BackendHost {
  void on_window_event(const std::string&, const WindowEvent&) override {}
  bool on_navigation(const std::string&, const NavigationRequest&) override { return false; }
  void on_page_load(const std::string&, const PageLoadEvent&) override {}
  void on_ipc_message(const IpcMessage&, IpcReply reply) override { reply(false, "the window shell has ended"); }
  EmbeddedResponse on_embedded_request(const std::string&) override { return EmbeddedResponse{503, "text/plain", "", {}}; }
  void on_tray_menu_item(const std::string&, const std::string&) override {}
  void on_tray_icon_event(const std::string&, const TrayIconEvent&) override {}
  void on_last_window_closed() override {}
};
QuietHost QUIET_HOST;

// The backend whose handler sees GDK's events first.
GtkBackend* EVENT_OWNER = nullptr;

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    if (host_) {
      // Windows left open would call back into a backend that is gone.
      if (EVENT_OWNER == this) {
        gdk_event_handler_set(+[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
        EVENT_OWNER = nullptr;
      }
      host_ = &QUIET_HOST;
      while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
      tray_.reset();
    }
    for (auto& [dir, profile] : profiles_) g_object_unref(profile.context);
    if (js_syntax_) g_object_unref(js_syntax_);
    if (loop_) g_main_loop_unref(loop_);
  }

  // ---- loop ------------------------------------------------------------

  os::Status init(BackendHost& host, const AppConfig& config) override {
    host_ = &host;
    main_thread_ = std::this_thread::get_id();
    identifier_ = config.identity.identifier.empty() ? "shell" : config.identity.identifier;
    if (!gtk_init_check(nullptr, nullptr)) return os::fail("cannot open the display (is DISPLAY set?)");
    choose_renderer();
    tray_ = std::make_unique<gtk::TrayIcons>(
        [this](const std::string& tray, const std::string& item) { host_->on_tray_menu_item(tray, item); });
    // Edge resizing of frameless windows looks at presses before any widget.
    gdk_event_handler_set(&on_any_event, this, nullptr);
    EVENT_OWNER = this;
    if (config.default_window_icon && config.default_window_icon->width > 0 &&
        config.default_window_icon->pixels.size() ==
            std::size_t(config.default_window_icon->width) * config.default_window_icon->height * 4) {
      const RgbaImage& icon = *config.default_window_icon;
      GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                    int(icon.height), int(icon.width) * 4);
      g_bytes_unref(bytes);
      GList* list = g_list_append(nullptr, pixbuf);
      gtk_window_set_default_icon_list(list);
      g_list_free(list);
      g_object_unref(pixbuf);
    }
    return {};
  }

  // Without DRI3 (Xvfb, a remote X server) the engine's DMA-BUF renderer
  // falls back to copies that cost memory and time; a user's own choice wins.
  static void choose_renderer() {
    if (os::get_env("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
    if (gtk::display_lacks_dri3()) os::set_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  }

  void run(std::function<void()> on_ready) override {
    main_thread_ = std::this_thread::get_id();
    loop_ = g_main_loop_new(nullptr, FALSE);
    on_ready_ = std::move(on_ready);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<GtkBackend*>(data);
          auto ready = std::move(self->on_ready_);
          if (ready) ready();
          self->ready_ = true;
          if (self->quit_requested_) g_main_loop_quit(self->loop_);
          self->schedule_drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_main_loop_run(loop_);
    // The program may end the process without destroying us (after its exit
    // hook, or from inside it when an installer starts): the trays and their
    // icon files go now.
    if (tray_) tray_->remove_all();

    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(post_mutex_);
      ended_ = true;
      dropped.swap(posted_);
      if (drain_source_) g_source_remove(drain_source_);
      drain_source_ = 0;
    }
    // Destroying the work here breaks the promises of workers waiting on it.
    dropped.clear();
  }

  void quit() override {
    quit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_);
  }

  bool post(std::function<void()> work) override {
    std::lock_guard lock(post_mutex_);
    if (ended_) return false;
    posted_.push_back(std::move(work));
    schedule_drain_locked();
    return true;
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void set_bridge_script(std::string script) override { bridge_script_ = std::move(script); }

  // ---- windows ---------------------------------------------------------

  os::Status create_window(const WindowOptions& o) override {
    if (o.label.empty()) return os::fail("a window needs a label");
    if (windows_.count(o.label)) return os::fail("a window with label " + o.label + " exists already");

    auto entry = std::make_unique<WindowEntry>();
    entry->label = o.label;
    entry->frameless = !o.decorations;
    entry->resizable = o.resizable;
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(widget);
    entry->window = win;
    gtk_window_set_title(win, o.title.c_str());
    gtk_window_set_decorated(win, o.decorations);
    gtk_window_set_keep_above(win, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
    gtk_window_set_focus_on_map(win, o.focused);
    gtk_window_set_resizable(win, o.resizable);
    gtk_window_set_deletable(win, o.closable);
    // `shadow` needs nothing here: an undecorated X11 window gets whatever
    // shadow the compositor draws, and GTK adds none without client-side
    // decorations.
    if (o.theme != Theme::System)
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", o.theme == Theme::Dark, nullptr);

    if (o.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(widget);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
      gtk_widget_set_app_paintable(widget, TRUE);
    }
    std::optional<Rgba> background = o.background;
    if (o.transparent) background = Rgba{0, 0, 0, 0};
    if (background) {
      GtkCssProvider* css = gtk_css_provider_new();
      char text[128];
      g_snprintf(text, sizeof text, "window { background-color: rgba(%u,%u,%u,%.4f); background-image: none; }",
                 background->r, background->g, background->b, background->a / 255.0);
      gtk_css_provider_load_from_data(css, text, -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }

    int w = std::max(1, int(std::lround(o.inner_size.width)));
    int h = std::max(1, int(std::lround(o.inner_size.height)));
    entry->box = gtk::rect_box_new();
    gtk_container_add(GTK_CONTAINER(win), entry->box);
    gtk_window_set_default_size(win, w, h);
    // A window that cannot be resized takes its content's size: give the
    // content the window's.
    if (!o.resizable) gtk_widget_set_size_request(entry->box, w, h);
    if (o.min_inner_size) {
      GdkGeometry geometry{};
      geometry.min_width = std::max(1, int(std::lround(o.min_inner_size->width)));
      geometry.min_height = std::max(1, int(std::lround(o.min_inner_size->height)));
      gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (o.position) {
      gtk_window_move(win, int(std::lround(o.position->x)), int(std::lround(o.position->y)));
    } else if (o.center) {
      gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    }

    entry->scale = gtk_widget_get_scale_factor(widget);
    entry->size = PhysicalSize{std::uint32_t(w * entry->scale), std::uint32_t(h * entry->scale)};
    connect(widget, "configure-event", &on_configure, this, o.label);
    connect(widget, "notify::scale-factor", &on_scale, this, o.label);
    connect(widget, "notify::is-active", &on_active, this, o.label);
    connect(widget, "window-state-event", &on_state, this, o.label);
    connect(widget, "delete-event", &on_delete, this, o.label);
    connect(widget, "destroy", &on_window_destroy, this, o.label);

    gtk_widget_show(entry->box);
    windows_[o.label] = std::move(entry);
    if (o.visible) gtk_widget_show(widget);
    return {};
  }

  bool has_window(const std::string& label) const override { return windows_.count(label) > 0; }

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, entry] : windows_) out.push_back(label);
    return out;
  }

  os::Status window_op(const std::string& label, WindowOp op) override {
    WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    GtkWindow* win = e->window;
    switch (op) {
      case WindowOp::Show:
        gtk_widget_show(GTK_WIDGET(win));
        break;
      case WindowOp::Hide:
        gtk_widget_hide(GTK_WIDGET(win));
        break;
      case WindowOp::Unminimize:
        gtk_window_deiconify(win);
        break;
      case WindowOp::Minimize:
        gtk_window_iconify(win);
        break;
      case WindowOp::Focus:
        gtk_window_present_with_time(win, event_time());
        break;
      case WindowOp::ToggleMaximize:
        if (gtk_window_is_maximized(win))
          gtk_window_unmaximize(win);
        else
          gtk_window_maximize(win);
        break;
      case WindowOp::StartDragging:
        return start_dragging(*e);
      case WindowOp::Close:
        gtk_window_close(win);
        break;
    }
    return {};
  }

  os::Result<bool> window_query(const std::string& label, WindowQuery query) const override {
    const WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    switch (query) {
      case WindowQuery::Focused:
        return bool(gtk_window_is_active(e->window));
      case WindowQuery::Visible:
        return bool(gtk_widget_get_visible(GTK_WIDGET(e->window)));
      case WindowQuery::Minimized:
        return e->minimized;
      case WindowQuery::Maximized:
        return bool(gtk_window_is_maximized(e->window));
    }
    return false;
  }

  os::Result<PhysicalSize> inner_size(const std::string& label) const override {
    const WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    return physical_size(*e);
  }

  os::Result<PhysicalPosition> outer_position(const std::string& label) const override {
    const WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    int x = 0, y = 0;
    gtk_window_get_position(e->window, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(e->window));
    return PhysicalPosition{x * scale, y * scale};
  }

  os::Result<double> scale_factor(const std::string& label) const override {
    const WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    return double(gtk_widget_get_scale_factor(GTK_WIDGET(e->window)));
  }

  os::Status set_title(const std::string& label, const std::string& title) override {
    WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    gtk_window_set_title(e->window, title.c_str());
    return {};
  }

  os::Result<std::string> title(const std::string& label) const override {
    const WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    const char* t = gtk_window_get_title(e->window);
    return std::string(t ? t : "");
  }

  os::Status set_window_size(const std::string& label, LogicalSize size) override {
    WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    int w = std::max(1, int(std::lround(size.width))), h = std::max(1, int(std::lround(size.height)));
    if (!e->resizable) gtk_widget_set_size_request(e->box, w, h);
    gtk_window_resize(e->window, w, h);
    return {};
  }

  os::Status set_window_position(const std::string& label, LogicalPoint position) override {
    WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    gtk_window_move(e->window, int(std::lround(position.x)), int(std::lround(position.y)));
    return {};
  }

  os::Status set_always_on_top(const std::string& label, bool on) override {
    WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    gtk_window_set_keep_above(e->window, on);
    return {};
  }

  os::Result<bool> is_fullscreen(const std::string& label) const override {
    const WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    return e->fullscreen;
  }

  os::Status set_fullscreen(const std::string& label, bool on) override {
    WindowEntry* e = find_window(label);
    if (!e) return no_window(label);
    if (on) gtk_window_fullscreen(e->window);
    else gtk_window_unfullscreen(e->window);
    return {};
  }

  // GDK's work areas are in application (logical) pixels already.
  std::vector<WorkArea> monitor_work_areas() const override {
    std::vector<WorkArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return areas;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (!monitor) continue;
      GdkRectangle r{};
      gdk_monitor_get_workarea(monitor, &r);
      if (r.width <= 0 || r.height <= 0) continue;
      WorkArea area{r.x, r.y, static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height)};
      // The first area is where a lost window goes: the primary monitor.
      if (monitor == primary) areas.insert(areas.begin(), area);
      else areas.push_back(area);
    }
    return areas;
  }

  std::optional<MonitorInfo> primary_monitor() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle r{};
    gdk_monitor_get_geometry(monitor, &r);  // application pixels
    const int scale = gdk_monitor_get_scale_factor(monitor);
    if (r.width <= 0 || r.height <= 0 || scale <= 0) return std::nullopt;
    return MonitorInfo{PhysicalSize{static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)},
                       static_cast<double>(scale)};
  }

  // ---- web views -------------------------------------------------------

  os::Status create_webview(const std::string& window_label, const WebViewOptions& o) override {
    WindowEntry* win = find_window(window_label);
    if (!win) return no_window(window_label);
    if (o.label.empty()) return os::fail("a web view needs a label");
    if (webviews_.count(o.label)) return os::fail("a web view with label " + o.label + " exists already");

    auto profile = o.ephemeral_profile ? ephemeral_profile() : profile_for(o.data_dir);
    if (!profile) return profile.error();

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (!bridge_script_.empty()) {
      WebKitUserScript* script =
          webkit_user_script_new(bridge_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, script);
      webkit_user_script_unref(script);
    }
    std::string world_script(gtk::BRIDGE_WORLD_SCRIPT);
    WebKitUserScript* isolated = webkit_user_script_new_for_world(
        world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        gtk::BRIDGE_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, isolated);
    webkit_user_script_unref(isolated);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, gtk::BRIDGE_HANDLER,
                                                                           gtk::BRIDGE_WORLD);
    std::string signal = std::string("script-message-with-reply-received::") + gtk::BRIDGE_HANDLER;
    connect(ucm, signal.c_str(), &on_script_message, this, o.label);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *profile, "user-content-manager",
                                              ucm, nullptr));
    g_object_unref(ucm);  // the view holds it
    if (o.background) {
      GdkRGBA colour = to_gdk(*o.background);
      webkit_web_view_set_background_color(view, &colour);
    }
    connect(view, "decide-policy", &on_decide_policy, this, o.label);
    connect(view, "create", &on_create, this, o.label);
    connect(view, "load-changed", &on_load_changed, this, o.label);
    connect(view, "destroy", &on_webview_destroy, this, o.label);

    webviews_[o.label] = WebViewEntry{o.label, window_label, view};
    bounds_[o.label] = Bounds{o.position, o.size};
    gtk::rect_box_place(win->box, GTK_WIDGET(view), to_rect(o.position, o.size));
    gtk_widget_show(GTK_WIDGET(view));
    if (!o.url.empty()) webkit_web_view_load_uri(view, o.url.c_str());
    return {};
  }

  std::optional<std::string> webview_window(const std::string& webview_label) const override {
    auto it = webviews_.find(webview_label);
    if (it == webviews_.end()) return std::nullopt;
    return it->second.window;
  }

  std::vector<std::string> webview_labels(const std::string& window_label) const override {
    std::vector<std::string> out;
    for (const auto& [label, entry] : webviews_)
      if (entry.window == window_label) out.push_back(label);
    return out;
  }

  os::Status navigate(const std::string& label, const std::string& url) override {
    WebKitWebView* view = find_view(label);
    if (!view) return no_webview(label);
    webkit_web_view_load_uri(view, url.c_str());
    return {};
  }

  os::Result<std::string> webview_url(const std::string& label) const override {
    WebKitWebView* view = find_view(label);
    if (!view) return no_webview(label);
    const char* uri = webkit_web_view_get_uri(view);
    return std::string(uri ? uri : "");
  }

  os::Status eval(const std::string& label, const std::string& script) override {
    WebKitWebView* view = find_view(label);
    if (!view) return no_webview(label);
    // The engine's own parser answers at once whether it takes the script;
    // running it is asynchronous, and what it throws then is only logged.
    if (!js_syntax_) js_syntax_ = jsc_context_new();
    JSCException* exception = nullptr;
    JSCCheckSyntaxResult checked = jsc_context_check_syntax(js_syntax_, script.data(), gssize(script.size()),
                                                            JSC_CHECK_SYNTAX_MODE_SCRIPT, nullptr, 1, &exception);
    if (checked != JSC_CHECK_SYNTAX_RESULT_SUCCESS) {
      std::string message = exception ? take_string(jsc_exception_to_string(exception)) : "SyntaxError";
      if (exception) g_object_unref(exception);
      return os::fail(message);
    }
    webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        &on_eval_done, new std::string(label));
    return {};
  }

  os::Status set_webview_bounds(const std::string& label, std::optional<LogicalPoint> position,
                                std::optional<LogicalSize> size) override {
    auto it = webviews_.find(label);
    if (it == webviews_.end()) return no_webview(label);
    WindowEntry* win = find_window(it->second.window);
    if (!win) return no_webview(label);
    Bounds& b = bounds_[label];
    if (position) b.position = *position;
    if (size) b.size = *size;
    gtk::rect_box_place(win->box, GTK_WIDGET(it->second.view), to_rect(b.position, b.size));
    return {};
  }

  os::Status set_webview_background(const std::string& label, Rgba colour) override {
    WebKitWebView* view = find_view(label);
    if (!view) return no_webview(label);
    GdkRGBA c = to_gdk(colour);
    webkit_web_view_set_background_color(view, &c);
    return {};
  }

  os::Status set_webview_visible(const std::string& label, bool visible) override {
    WebKitWebView* view = find_view(label);
    if (!view) return no_webview(label);
    gtk_widget_set_visible(GTK_WIDGET(view), visible);
    return {};
  }

  os::Status close_webview(const std::string& label) override {
    WebKitWebView* view = find_view(label);
    if (!view) return no_webview(label);
    gtk_widget_destroy(GTK_WIDGET(view));
    return {};
  }

  os::Status raise_webview(const std::string& label) override {
    auto it = webviews_.find(label);
    if (it == webviews_.end()) return no_webview(label);
    WindowEntry* win = find_window(it->second.window);
    if (!win) return no_webview(label);
    gtk::rect_box_raise(win->box, GTK_WIDGET(it->second.view));
    return {};
  }

  os::Result<std::string> webview_picture(const std::string& label) override {
    WebKitWebView* view = find_view(label);
    if (!view) return no_webview(label);
    GtkWidget* widget = GTK_WIDGET(view);
    if (!gtk_widget_get_mapped(widget)) return os::fail("the web view \"" + label + "\" is not shown");
    // What the view shows now, drawn from its own backing store.
    const int scale = gtk_widget_get_scale_factor(widget);
    const int w = std::max(gtk_widget_get_allocated_width(widget), 1);
    const int h = std::max(gtk_widget_get_allocated_height(widget), 1);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w * scale, h * scale);
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    std::string png;
    auto write = [](void* out, const unsigned char* data, unsigned int length) {
      static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
      return CAIRO_STATUS_SUCCESS;
    };
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, write, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return os::fail(std::string("could not draw the web view: ") +
                                                        cairo_status_to_string(status));
    return png;
  }

  os::Result<std::vector<Cookie>> cookies_for_url(const std::string& label, const std::string& url) const override {
    WebKitWebView* view = find_view(label);
    if (!view) return no_webview(label);
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));

    // Shared with the callback, which may come after we stopped waiting.
    struct Wait {
      bool done = false;
      std::vector<Cookie> cookies;
      std::string error;
    };
    auto* wait = new std::shared_ptr<Wait>(std::make_shared<Wait>());
    std::shared_ptr<Wait> mine = *wait;
    webkit_cookie_manager_get_cookies(
        manager, url.c_str(), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Wait>> holder(static_cast<std::shared_ptr<Wait>*>(data));
          Wait& w = **holder;
          GError* error = nullptr;
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
          if (error) {
            w.error = error->message;
            g_error_free(error);
          }
          for (GList* l = list; l; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            w.cookies.push_back(Cookie{soup_cookie_get_name(c), soup_cookie_get_value(c), soup_cookie_get_domain(c),
                                       soup_cookie_get_path(c), bool(soup_cookie_get_secure(c)),
                                       bool(soup_cookie_get_http_only(c))});
          }
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          w.done = true;
        },
        wait);
    if (!wait_for_engine([&] { return mine->done; })) return os::fail("the web engine did not answer in time");
    if (!mine->error.empty()) return os::fail(mine->error);
    return mine->cookies;
  }

  // ---- dialogs ---------------------------------------------------------

  void show_message(const MessageDialog& dialog, std::function<void(std::optional<std::size_t>)> on_answer) override {
    GtkWidget* widget = make_dialog(dialog);
    auto* callback = new std::function<void(std::optional<std::size_t>)>(std::move(on_answer));
    g_signal_connect_data(
        widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* cb = static_cast<std::function<void(std::optional<std::size_t>)>*>(data);
          std::optional<std::size_t> answer;
          if (response >= 0) answer = std::size_t(response);
          auto run = std::move(*cb);
          *cb = nullptr;
          gtk_widget_destroy(GTK_WIDGET(d));
          if (run) run(answer);
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<std::size_t>)>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(widget);
  }

  // Not gtk_dialog_run: its modal grab sends every key of the program's other
  // windows to this dialog, so Enter on a message beside it would answer it.
  // The program's own windows ignore input here instead (held_input).
  std::optional<std::size_t> ask(const MessageDialog& dialog) override {
    GtkWidget* widget = make_dialog(dialog);
    g_object_ref(widget);
    struct Wait {
      GMainLoop* loop;
      gint response = GTK_RESPONSE_NONE;
    } wait{g_main_loop_new(nullptr, FALSE)};
    auto answered = +[](GtkDialog*, gint response, gpointer data) {
      auto* w = static_cast<Wait*>(data);
      w->response = response;
      g_main_loop_quit(w->loop);
    };
    auto gone = +[](GtkWidget*, gpointer data) { g_main_loop_quit(static_cast<Wait*>(data)->loop); };
    g_signal_connect(widget, "response", G_CALLBACK(answered), &wait);
    g_signal_connect(widget, "unmap", G_CALLBACK(gone), &wait);
    g_signal_connect(widget, "destroy", G_CALLBACK(gone), &wait);
    ++asking_;
    gtk_window_present(GTK_WINDOW(widget));
    g_main_loop_run(wait.loop);
    --asking_;
    g_signal_handlers_disconnect_by_data(widget, &wait);
    g_main_loop_unref(wait.loop);
    gtk_widget_destroy(widget);
    g_object_unref(widget);
    if (wait.response < 0) return std::nullopt;
    return std::size_t(wait.response);
  }

  // ---- tray ------------------------------------------------------------

  os::Status create_tray(const TrayOptions& options) override { return tray_->create(options); }
  void set_tray_item(const std::string& tray_id, const std::string& item_id, std::optional<std::string> label,
                     std::optional<bool> checked, std::optional<bool> enabled) override {
    tray_->set_item(tray_id, item_id, std::move(label), checked, enabled);
  }
  void set_tray_tooltip(const std::string& tray_id, const std::string& tooltip) override {
    tray_->set_tooltip(tray_id, tooltip);
  }
  void remove_tray(const std::string& tray_id) override { tray_->remove(tray_id); }

 private:
  struct Bounds {
    LogicalPoint position;
    LogicalSize size;
  };

  static os::Error no_window(const std::string& label) { return os::fail("window not found: " + label); }
  static os::Error no_webview(const std::string& label) { return os::fail("webview not found: " + label); }

  WindowEntry* find_window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  WebKitWebView* find_view(const std::string& label) const {
    auto it = webviews_.find(label);
    return it == webviews_.end() ? nullptr : it->second.view;
  }

  static PhysicalSize physical_size(const WindowEntry& e) {
    int w = 0, h = 0;
    gtk_window_get_size(e.window, &w, &h);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(e.window));
    return PhysicalSize{std::uint32_t(std::max(0, w * scale)), std::uint32_t(std::max(0, h * scale))};
  }

  static guint32 event_time() {
    guint32 t = gtk_get_current_event_time();
    return t ? t : GDK_CURRENT_TIME;
  }

  // Runs the loop until `done` or the time is up. Other events are handled
  // meanwhile, as in any nested loop.
  template <class Done>
  static bool wait_for_engine(Done done) {
    bool timed_out = false;
    guint timer = g_timeout_add(
        ENGINE_WAIT_MS, +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    return done();
  }

  void schedule_drain() {
    std::lock_guard lock(post_mutex_);
    schedule_drain_locked();
  }
  void schedule_drain_locked() {
    if (drain_source_ || ended_ || posted_.empty()) return;
    drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &drain, this, nullptr);
  }
  static gboolean drain(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->post_mutex_);
      self->drain_source_ = 0;
      if (!self->ready_) return G_SOURCE_REMOVE;  // the ready callback drains again
      batch.swap(self->posted_);
    }
    for (auto& work : batch) work();
    self->schedule_drain();
    return G_SOURCE_REMOVE;
  }

  os::Result<WebKitWebContext*> profile_for(const std::optional<std::filesystem::path>& dir) {
    std::string key = dir ? dir->string() : std::string();
    auto it = profiles_.find(key);
    if (it != profiles_.end()) return it->second.context;

    std::string data_dir, cache_dir;
    if (dir) {
      data_dir = dir->string();
      cache_dir = (*dir / "cache").string();
    } else {
      data_dir = std::string(g_get_user_data_dir()) + "/" + identifier_ + "/webview";
      cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier_ + "/webview";
    }
    if (g_mkdir_with_parents(data_dir.c_str(), 0700) != 0)
      return os::fail("cannot create the web profile folder " + data_dir + ": " + os::error_text(errno));
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    std::string cookies = data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_object_unref(data);
    return keep_profile(key, context);
  }

  // One shared profile in memory only; its key can't be a folder's name.
  os::Result<WebKitWebContext*> ephemeral_profile() {
    const std::string key(1, '\0');
    auto it = profiles_.find(key);
    if (it != profiles_.end()) return it->second.context;
    return keep_profile(key, webkit_web_context_new_ephemeral());
  }

  WebKitWebContext* keep_profile(const std::string& key, WebKitWebContext* context) {
    std::string scheme(EMBEDDED_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_embedded_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    profiles_[key] = Profile{context};
    return context;
  }

  GtkWidget* make_dialog(const MessageDialog& dialog) {
    GtkMessageType type = dialog.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : dialog.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                : GTK_MESSAGE_INFO;
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_NONE, "%s",
                                               dialog.text.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    bound_message(GTK_MESSAGE_DIALOG(widget));
    std::vector<std::string> buttons = dialog.buttons;
    if (buttons.empty()) buttons.push_back("OK");
    for (std::size_t i = 0; i < buttons.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(widget), buttons[i].c_str(), gint(i));
    if (dialog.default_button && *dialog.default_button < buttons.size())
      gtk_dialog_set_default_response(GTK_DIALOG(widget), gint(*dialog.default_button));
    const auto focus = dialog.focus_button ? dialog.focus_button : dialog.default_button;
    if (focus && *focus < buttons.size())
      gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), gint(*focus)));
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    return widget;
  }

  // A long unbroken word (a path) would widen the dialog past the screen, and
  // a long text push its buttons below it: wrap anywhere, and scroll beyond
  // half the screen's height.
  static void bound_message(GtkMessageDialog* dialog) {
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    GtkWidget* label = children && GTK_IS_LABEL(children->data) ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    if (!label) return;
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // Also the least width: measuring a wrapped label at no width at all
    // breaks a long word at every character, which takes minutes.
    gtk_label_set_width_chars(GTK_LABEL(label), MESSAGE_WIDTH_CHARS);
    gtk_label_set_max_width_chars(GTK_LABEL(label), MESSAGE_WIDTH_CHARS);
    // A hyphen at a break inside a path would show a character it does not have.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);

    GdkRectangle work{0, 0, 800, 600};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &work);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(scroll);
    gtk_scrolled_window_set_policy(sw, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_width(sw, TRUE);
    gtk_scrolled_window_set_propagate_natural_height(sw, TRUE);
    gtk_scrolled_window_set_max_content_height(sw, std::max(100, work.height / 2));
    g_object_ref(label);
    gtk_container_remove(GTK_CONTAINER(area), label);
    gtk_container_add(GTK_CONTAINER(scroll), label);
    g_object_unref(label);
    gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
    gtk_box_reorder_child(GTK_BOX(area), scroll, 0);
    gtk_widget_show(scroll);
  }

  os::Status start_dragging(WindowEntry& e) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(e.window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer || !gtk_widget_get_realized(GTK_WIDGET(e.window))) return os::fail("no pointer to drag with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkModifierType mask{};
    gdk_window_get_device_position(gtk_widget_get_window(GTK_WIDGET(e.window)), pointer, nullptr, nullptr, &mask);
    int button = (mask & GDK_BUTTON1_MASK) ? 1 : (mask & GDK_BUTTON2_MASK) ? 2 : (mask & GDK_BUTTON3_MASK) ? 3 : 1;
    gtk_window_begin_move_drag(e.window, button, x, y, event_time());
    return {};
  }

  // ---- signal handlers -----------------------------------------------------

  static GdkWindowEdge edge_at(const WindowEntry& e, double root_x, double root_y, bool& hit) {
    hit = false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(e.window));
    if (!gdk || !e.resizable || gtk_window_is_maximized(e.window)) return GDK_WINDOW_EDGE_NORTH_WEST;
    int ox = 0, oy = 0, w = 0, h = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    gtk_window_get_size(e.window, &w, &h);
    double x = root_x - ox, y = root_y - oy;
    bool left = x < RESIZE_BAND, right = x >= w - RESIZE_BAND;
    bool top = y < RESIZE_BAND, bottom = y >= h - RESIZE_BAND;
    // The corners are larger, so that they can be hit.
    bool near_left = x < 2 * RESIZE_BAND, near_right = x >= w - 2 * RESIZE_BAND;
    bool near_top = y < 2 * RESIZE_BAND, near_bottom = y >= h - 2 * RESIZE_BAND;
    hit = true;
    if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
    if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
    if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    hit = false;
    return GDK_WINDOW_EDGE_NORTH_WEST;
  }

  static const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
      case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
      case GDK_WINDOW_EDGE_NORTH: return "n-resize";
      case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
      case GDK_WINDOW_EDGE_WEST: return "w-resize";
      case GDK_WINDOW_EDGE_EAST: return "e-resize";
      case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
      case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
      case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
  }

  // A frameless window has no frame to grab: its edge band starts a resize
  // before the web view under it sees the press.
  static void on_any_event(GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->held_input(event)) return;
    if (!self->edge_event(event)) gtk_main_do_event(event);
  }

  // While a blocking question is open the program's windows take no input
  // (as under a modal dialog); other dialogs and the tray stay usable.
  // Releases pass, so that nothing stays pressed.
  bool held_input(GdkEvent* event) {
    if (asking_ == 0) return false;
    switch (event->type) {
      case GDK_KEY_PRESS:
      case GDK_BUTTON_PRESS:
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
      case GDK_SCROLL:
      case GDK_TOUCH_BEGIN:
      case GDK_DELETE:
        return window_of(event->any.window) != nullptr;
      default:
        return false;
    }
  }

  WindowEntry* window_of(GdkWindow* window) {
    if (!window) return nullptr;
    GdkWindow* top = gdk_window_get_toplevel(window);
    for (auto& [label, e] : windows_)
      if (gtk_widget_get_window(GTK_WIDGET(e->window)) == top) return e.get();
    return nullptr;
  }

  WindowEntry* frameless_window_of(GdkWindow* window) {
    WindowEntry* e = window_of(window);
    return e && e->frameless ? e : nullptr;
  }

  // True when the event started a resize and must go no further.
  bool edge_event(GdkEvent* event) {
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_MOTION_NOTIFY) return false;
    WindowEntry* e = frameless_window_of(event->any.window);
    if (!e) return false;
    if (event->type == GDK_BUTTON_PRESS && event->button.button == 1) {
      bool hit = false;
      GdkWindowEdge edge = edge_at(*e, event->button.x_root, event->button.y_root, hit);
      if (!hit) return false;
      gtk_window_begin_resize_drag(e->window, edge, 1, int(event->button.x_root), int(event->button.y_root),
                                   event->button.time);
      return true;
    }
    if (event->type == GDK_MOTION_NOTIFY && event->motion.window) {
      bool hit = false;
      GdkWindowEdge edge = edge_at(*e, event->motion.x_root, event->motion.y_root, hit);
      if (hit) {
        if (e->edge_cursor) g_object_unref(e->edge_cursor);
        e->edge_cursor = gdk_cursor_new_from_name(gdk_window_get_display(event->motion.window), cursor_name(edge));
        gdk_window_set_cursor(event->motion.window, e->edge_cursor);
      } else if (e->edge_cursor) {
        // Leaving the band: hand the cursor back to the page.
        g_object_unref(e->edge_cursor);
        e->edge_cursor = nullptr;
        gdk_window_set_cursor(event->motion.window, nullptr);
      }
    }
    return false;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, Tag* tag) {
    GtkBackend* self = tag->backend;
    WindowEntry* e = self->find_window(tag->label);
    if (!e) return FALSE;
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(e->window));
    PhysicalSize size = physical_size(*e);
    PhysicalPosition position{event->x * scale, event->y * scale};
    bool resized = size.width != e->size.width || size.height != e->size.height;
    bool moved = position.x != e->position.x || position.y != e->position.y;
    e->size = size;
    e->position = position;
    std::string label = e->label;
    if (resized) {
      WindowEvent ev{WindowEventKind::Resized};
      ev.size = size;
      self->host_->on_window_event(label, ev);
    }
    if (moved) {
      WindowEvent ev{WindowEventKind::Moved};
      ev.position = position;
      self->host_->on_window_event(label, ev);
    }
    return FALSE;
  }

  static void on_scale(GtkWidget* widget, GParamSpec*, Tag* tag) {
    WindowEntry* e = tag->backend->find_window(tag->label);
    if (!e) return;
    int scale = gtk_widget_get_scale_factor(widget);
    if (scale == e->scale) return;
    e->scale = scale;
    WindowEvent ev{WindowEventKind::ScaleFactorChanged};
    ev.scale_factor = scale;
    tag->backend->host_->on_window_event(tag->label, ev);
  }

  static void on_active(GtkWindow* window, GParamSpec*, Tag* tag) {
    if (!tag->backend->find_window(tag->label)) return;
    WindowEvent ev{WindowEventKind::Focused};
    ev.focused = gtk_window_is_active(window);
    tag->backend->host_->on_window_event(tag->label, ev);
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, Tag* tag) {
    if (WindowEntry* e = tag->backend->find_window(tag->label)) {
      e->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      e->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, Tag* tag) {
    if (tag->backend->find_window(tag->label))
      tag->backend->host_->on_window_event(tag->label, WindowEvent{WindowEventKind::CloseRequested});
    return FALSE;  // the window closes
  }

  static void on_window_destroy(GtkWidget*, Tag* tag) {
    GtkBackend* self = tag->backend;
    auto it = self->windows_.find(tag->label);
    if (it == self->windows_.end()) return;
    std::unique_ptr<WindowEntry> entry = std::move(it->second);
    self->windows_.erase(it);
    if (entry->edge_cursor) g_object_unref(entry->edge_cursor);
    // The web views go with the window.
    for (auto v = self->webviews_.begin(); v != self->webviews_.end();) {
      if (v->second.window == tag->label) {
        self->bounds_.erase(v->first);
        v = self->webviews_.erase(v);
      } else {
        ++v;
      }
    }
    self->host_->on_window_event(tag->label, WindowEvent{WindowEventKind::Destroyed});
    if (self->windows_.empty()) self->host_->on_last_window_closed();
  }

  static void on_webview_destroy(GtkWidget*, Tag* tag) {
    tag->backend->webviews_.erase(tag->label);
    tag->backend->bounds_.erase(tag->label);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   Tag* tag) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    GtkBackend* self = tag->backend;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationRequest request{uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                              webkit_navigation_action_is_user_gesture(action) != FALSE};
    bool allowed = self->find_view(tag->label) && self->host_->on_navigation(tag->label, request);
    // The shell never opens a window for a page.
    if (allowed && !request.new_window)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open() comes here without a new-window decision first.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, Tag* tag) {
    GtkBackend* self = tag->backend;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->find_view(tag->label))
      self->host_->on_navigation(
          tag->label, NavigationRequest{uri ? uri : "", true, webkit_navigation_action_is_user_gesture(action) != FALSE});
    return nullptr;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, Tag* tag) {
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    if (!tag->backend->find_view(tag->label)) return;
    const char* uri = webkit_web_view_get_uri(view);
    PageLoadEvent ev{event == WEBKIT_LOAD_STARTED ? PageLoadState::Started : PageLoadState::Finished,
                     uri ? uri : ""};
    tag->backend->host_->on_page_load(tag->label, ev);
  }

  static void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> label(static_cast<std::string*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (!error) return;
    // A result the engine cannot hand back (a DOM node …) is not a failure.
    if (!g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
      g_printerr("script in web view %s: %s\n", label->c_str(), error->message);
    g_error_free(error);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    Tag* tag) {
    GtkBackend* self = tag->backend;
    if (!self->find_view(tag->label) || !jsc_value_is_object(value)) {
      webkit_script_message_reply_return_error_message(reply, "invalid message");
      return TRUE;
    }
    auto property = [&](const char* name) {
      JSCValue* v = jsc_value_object_get_property(value, name);
      return v;
    };
    JSCValue* url = property("url");
    JSCValue* top = property("top");
    JSCValue* body = property("body");
    bool well_formed = jsc_value_is_string(url) && jsc_value_is_boolean(top) && jsc_value_is_string(body);
    IpcMessage message;
    if (well_formed) {
      message.webview_label = tag->label;
      message.frame_url = take_string(jsc_value_to_string(url));
      message.main_frame = jsc_value_to_boolean(top);
      message.body = take_string(jsc_value_to_string(body));
    }
    g_object_unref(url);
    g_object_unref(top);
    g_object_unref(body);
    if (!well_formed) {
      webkit_script_message_reply_return_error_message(reply, "invalid message");
      return TRUE;
    }

    // The answer may come later, and from another thread.
    struct Pending {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
      std::atomic<bool> answered{false};
      ~Pending() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      }
    };
    auto pending = std::make_shared<Pending>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    IpcReply answer = [self, pending](bool ok, const Json& result) {
      if (pending->answered.exchange(true)) return;
      std::string text = Json{{"ok", ok}, {"value", result}}.dump(-1, ' ', false, Json::error_handler_t::replace);
      auto deliver = [pending, text] {
        JSCValue* v = jsc_value_new_string(pending->context, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, v);
        g_object_unref(v);
      };
      if (self->is_main_thread()) {
        deliver();
      } else {
        // Not through post(): an answer to a page is no program work to hold.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(deliver)),
            +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      }
    };
    self->host_->on_ipc_message(message, std::move(answer));
    return TRUE;
  }

  static void on_embedded_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    EmbeddedResponse answer = self->host_->on_embedded_request(uri ? uri : "");
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               +[](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
    if (!answer.mime.empty()) webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  BackendHost* host_ = nullptr;
  std::thread::id main_thread_;
  std::string identifier_;
  std::string bridge_script_;
  GMainLoop* loop_ = nullptr;
  std::function<void()> on_ready_;
  bool ready_ = false;
  bool quit_requested_ = false;
  int asking_ = 0;  // blocking questions open

  std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;
  guint drain_source_ = 0;
  bool ended_ = false;

  std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
  std::map<std::string, WebViewEntry> webviews_;
  std::map<std::string, Bounds> bounds_;
  std::map<std::string, Profile> profiles_;
  JSCContext* js_syntax_ = nullptr;
  std::unique_ptr<gtk::TrayIcons> tray_;
};

}  // namespace

std::shared_ptr<Backend> make_gtk_backend() { return std::make_shared<GtkBackend>(); }

}  // namespace shell
