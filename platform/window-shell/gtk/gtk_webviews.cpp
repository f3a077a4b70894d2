// Web views of the GTK backend: creating and placing them, navigation and
// load events, scripts, pictures, cookies, and the page bridge's messages.
#include <atomic>
#include <cmath>
#include <memory>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/window-shell/gtk/bridge_world.hpp"
#include "platform/window-shell/gtk/gtk_backend_impl.hpp"
#include "platform/window-shell/gtk/gtk_engine_limits.hpp"
#include "platform/window-shell/gtk/rect_box.hpp"

namespace shell::gtk {
namespace {

// How long a synchronous question to the engine (cookies) may take.
constexpr guint ENGINE_WAIT_MS = 5000;

// Takes over a string that GLib or JavaScriptCore allocated: the text is copied and the original
// freed, so the caller must not touch the pointer again. Null gives an empty string.
std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Maps channels of 0 to 255 onto GDK's 0.0 to 1.0, so 51 becomes 0.2. The divisor is a double
// because integer division would turn every value below 255 into 0.
GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Logical rectangle in whole GTK units; the edges are rounded so that two
// neighbouring rectangles never leave a gap between them.
GdkRectangle to_rect(LogicalPoint p, LogicalSize s) {
  // The far edge is rounded from the unrounded sum, not from a rounded width. With x 10.4 and
  // width 20.3 the edges are 10 and 31, so the width is 21, and a neighbour placed at 30.7 also
  // starts at 31.
  int x0 = int(std::lround(p.x)), y0 = int(std::lround(p.y));
  int x1 = int(std::lround(p.x + std::max(0.0, s.width)));
  int y1 = int(std::lround(p.y + std::max(0.0, s.height)));
  return GdkRectangle{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

// Read when a view is created, so a change reaches later views and leaves existing ones with the
// script they were given.
void GtkBackend::set_bridge_script(std::string script) { bridge_script_ = std::move(script); }

// The checks and the profile lookup come before any engine object is made, so these early returns
// have nothing to release. After them the content manager gets its scripts, the view is built
// around it, the signals are connected, the view is recorded and placed, and the load starts last.
os::Status GtkBackend::create_webview(const std::string& window_label, const WebViewOptions& o) {
  WindowEntry* win = find_window(window_label);
  if (!win) return no_window(window_label);
  if (o.label.empty()) return os::fail("a web view needs a label");
  if (webviews_.count(o.label)) return os::fail("a web view with label " + o.label + " exists already");

  // An ephemeral profile takes precedence: data_dir is then not looked at.
  auto profile = o.ephemeral_profile ? ephemeral_profile() : profile_for(o.data_dir);
  if (!profile) return profile.error();

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // This script goes into the page's own world (the plain constructor names no other), in every
  // frame and before the page's scripts run. With an empty script nothing is added.
  if (!bridge_script_.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  // Copied into a std::string because the engine wants a C string with a terminator.
  std::string world_script(gtk::BRIDGE_WORLD_SCRIPT);
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      gtk::BRIDGE_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, isolated);
  webkit_user_script_unref(isolated);
  // The handler is registered for the bridge's world alone, so scripts in the page's world do not
  // find it among their message handlers. The script added above runs in that same world and can
  // reach it.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, gtk::BRIDGE_HANDLER,
                                                                         gtk::BRIDGE_WORLD);
  // The part after "::" is the signal's detail: it limits the callback to messages sent through
  // this handler name.
  std::string signal = std::string("script-message-with-reply-received::") + gtk::BRIDGE_HANDLER;
  connect(ucm, signal.c_str(), &on_script_message, this, o.label);

  // These three properties can be set only while the view is being constructed, hence g_object_new
  // instead of setters afterwards. A null policy means that no extra content security policy is
  // applied.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *profile, "user-content-manager",
                                            ucm, "default-content-security-policy",
                                            o.extra_csp.empty() ? nullptr : o.extra_csp.c_str(), nullptr));
  g_object_unref(ucm);  // the view holds it
  if (o.background) {
    GdkRGBA colour = to_gdk(*o.background);
    webkit_web_view_set_background_color(view, &colour);
  }
  gtk::limit_web_view(view, o.app_interface);
  // Each handler gets the label instead of an entry pointer and looks the view up again when it
  // runs, so a signal that arrives after the entry was erased finds nothing instead of a stale
  // pointer.
  connect(view, "decide-policy", &on_decide_policy, this, o.label);
  connect(view, "create", &on_create, this, o.label);
  connect(view, "load-changed", &on_load_changed, this, o.label);
  connect(view, "destroy", &on_webview_destroy, this, o.label);

  // The entry must exist before the load below: on_decide_policy ignores navigations of a label it
  // cannot find, so the first page would never appear.
  webviews_[o.label] = WebViewEntry{o.label, window_label, view, o.url};
  // Kept in unrounded logical units, so that set_webview_bounds can change one half later and
  // round again from the exact numbers.
  bounds_[o.label] = Bounds{o.position, o.size};
  gtk::rect_box_place(win->box, GTK_WIDGET(view), to_rect(o.position, o.size));
  gtk_widget_show(GTK_WIDGET(view));
  // While the window is being built the newest view takes the keys; later
  // views (a dock beside the page in use) leave them where they are.
  if (!win->touched) gtk_widget_grab_focus(GTK_WIDGET(view));
  if (!o.url.empty()) webkit_web_view_load_uri(view, o.url.c_str());
  return {};
}

std::optional<std::string> GtkBackend::webview_window(const std::string& webview_label) const {
  auto it = webviews_.find(webview_label);
  if (it == webviews_.end()) return std::nullopt;
  return it->second.window;
}

std::vector<std::string> GtkBackend::webview_labels(const std::string& window_label) const {
  std::vector<std::string> out;
  for (const auto& [label, entry] : webviews_)
    if (entry.window == window_label) out.push_back(label);
  return out;
}

// The address is noted before the load starts, because on_decide_policy compares it with the
// engine's question to tell the program's own navigation from the page's. A second call before
// that question replaces the first address.
os::Status GtkBackend::navigate(const std::string& label, const std::string& url) {
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return no_webview(label);
  it->second.program_load = url;
  webkit_web_view_load_uri(it->second.view, url.c_str());
  return {};
}

os::Result<std::string> GtkBackend::webview_url(const std::string& label) const {
  WebKitWebView* view = find_view(label);
  if (!view) return no_webview(label);
  const char* uri = webkit_web_view_get_uri(view);
  return std::string(uri ? uri : "");
}

// Success means that the script parses and was handed to the engine, not that it ran. Syntax
// errors come back from here; errors while running reach on_eval_done, which prints them.
os::Status GtkBackend::eval(const std::string& label, const std::string& script) {
  WebKitWebView* view = find_view(label);
  if (!view) return no_webview(label);
  // The engine's own parser answers at once whether it takes the script;
  // running it is asynchronous, and what it throws then is only logged.
  if (!js_syntax_) js_syntax_ = jsc_context_new();
  JSCException* exception = nullptr;
  JSCCheckSyntaxResult checked = jsc_context_check_syntax(js_syntax_, script.data(), gssize(script.size()),
                                                          JSC_CHECK_SYNTAX_MODE_SCRIPT, nullptr, 1, &exception);
  if (checked != JSC_CHECK_SYNTAX_RESULT_SUCCESS) {
    // The exception belongs to us after the check, so its text is copied out before it is
    // released. Without an exception object the plain word stands in as the message.
    std::string message = exception ? take_string(jsc_exception_to_string(exception)) : "SyntaxError";
    if (exception) g_object_unref(exception);
    return os::fail(message);
  }
  // The null world name selects the page's own world, so the script sees the page's globals. The
  // label is copied to the heap because the caller's string may be gone when on_eval_done runs;
  // that callback frees it.
  webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      &on_eval_done, new std::string(label));
  return {};
}

// An absent argument keeps the stored half: passing only a position moves the view at its last
// size. The merged rectangle is rounded as a whole, since a new position can change the rounded
// width by a unit.
os::Status GtkBackend::set_webview_bounds(const std::string& label, std::optional<LogicalPoint> position,
                                          std::optional<LogicalSize> size) {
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

os::Status GtkBackend::set_webview_background(const std::string& label, Rgba colour) {
  WebKitWebView* view = find_view(label);
  if (!view) return no_webview(label);
  GdkRGBA c = to_gdk(colour);
  webkit_web_view_set_background_color(view, &c);
  return {};
}

os::Status GtkBackend::set_webview_visible(const std::string& label, bool visible) {
  WebKitWebView* view = find_view(label);
  if (!view) return no_webview(label);
  gtk_widget_set_visible(GTK_WIDGET(view), visible);
  return {};
}

// Destroying the widget raises its "destroy" signal, and on_webview_destroy removes the entry and
// the bounds. Nothing is erased here, so that both ways of losing a view share that path.
os::Status GtkBackend::close_webview(const std::string& label) {
  WebKitWebView* view = find_view(label);
  if (!view) return no_webview(label);
  gtk_widget_destroy(GTK_WIDGET(view));
  return {};
}

os::Status GtkBackend::raise_webview(const std::string& label) {
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return no_webview(label);
  WindowEntry* win = find_window(it->second.window);
  if (!win) return no_webview(label);
  gtk::rect_box_raise(win->box, GTK_WIDGET(it->second.view));
  return {};
}

os::Result<std::string> GtkBackend::webview_picture(const std::string& label) {
  WebKitWebView* view = find_view(label);
  if (!view) return no_webview(label);
  GtkWidget* widget = GTK_WIDGET(view);
  // An unmapped widget has nothing on screen to draw, so a hidden view or one in a hidden window
  // is reported as an error instead of giving a blank picture.
  if (!gtk_widget_get_mapped(widget)) return os::fail("the web view \"" + label + "\" is not shown");
  // What the view shows now, drawn from its own backing store.
  const int scale = gtk_widget_get_scale_factor(widget);
  const int w = std::max(gtk_widget_get_allocated_width(widget), 1);
  const int h = std::max(gtk_widget_get_allocated_height(widget), 1);
  // The surface is sized in device pixels while GTK draws in logical units; the device scale
  // bridges the two. A view of 800 by 600 at scale 2 gives a PNG of 1600 by 1200 with full detail.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w * scale, h * scale);
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  std::string png;
  // Cairo hands over the PNG in pieces, and each is appended to the string. A lambda without
  // captures is needed here, as it must convert to a C function pointer.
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

// Turns the engine's asynchronous answer into a synchronous one by running the main loop in
// wait_for_engine. Other handlers run during that wait and may close this very view, so neither
// the view nor the manager is used after it.
os::Result<std::vector<Cookie>> GtkBackend::cookies_for_url(const std::string& label, const std::string& url) const {
  WebKitWebView* view = find_view(label);
  if (!view) return no_webview(label);
  WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));

  // Shared with the callback, which may come after we stopped waiting.
  struct Wait {
    bool done = false;
    std::vector<Cookie> cookies;
    std::string error;
  };
  // Two owners share the result: this heap-allocated shared_ptr travels with the callback, and
  // `mine` stays here. `mine` has to be copied before the request, because the callback deletes
  // the heap one.
  auto* wait = new std::shared_ptr<Wait>(std::make_shared<Wait>());
  std::shared_ptr<Wait> mine = *wait;
  webkit_cookie_manager_get_cookies(
      manager, url.c_str(), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the callback's share and releases it on return. After a timeout this is the last
        // owner, so a late answer still writes into live memory and is then discarded.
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
        // The list and its cookies were handed over by the finish call, so both are freed once
        // their text is copied. After an error the list is null, which the loop and this call both
        // accept.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        w.done = true;
      },
      wait);
  // Time runs out after ENGINE_WAIT_MS, 5 seconds. The request itself is not cancelled, only no
  // longer waited for.
  if (!wait_for_engine([&] { return mine->done; })) return os::fail("the web engine did not answer in time");
  if (!mine->error.empty()) return os::fail(mine->error);
  return mine->cookies;
}

// Runs the loop until `done` or the time is up. Other events are handled
// meanwhile, as in any nested loop.
template <class Done>
bool GtkBackend::wait_for_engine(Done done) {
  // The timer writes to this local through a pointer, so it must be gone before the function
  // returns.
  bool timed_out = false;
  guint timer = g_timeout_add(
      ENGINE_WAIT_MS, +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself, and removing it again would make GLib complain
  // about an unknown source.
  if (!timed_out) g_source_remove(timer);
  // Asks once more instead of returning !timed_out, so an answer that arrived together with the
  // timeout still counts.
  return done();
}

// Reached through close_webview and also when a window takes its views down. In the second case
// on_window_destroy has usually erased the entries first, and erasing a missing key does nothing.
void GtkBackend::on_webview_destroy(GtkWidget*, Tag* tag) {
  tag->backend->webviews_.erase(tag->label);
  tag->backend->bounds_.erase(tag->label);
}

namespace {

// A navigation decision the host may answer later; one that is dropped
// unanswered is ignored.
class HeldDecision {
 public:
  // Takes its own reference, since the engine's decision object would otherwise not be sure to
  // outlive the signal handler.
  explicit HeldDecision(WebKitPolicyDecision* decision)
      : decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))) {}
  HeldDecision(const HeldDecision&) = delete;
  HeldDecision& operator=(const HeldDecision&) = delete;
  ~HeldDecision() {
    if (!decided_) webkit_policy_decision_ignore(decision_);
    g_object_unref(decision_);
  }
  // The first answer counts and later ones are dropped. The flag also keeps the destructor from
  // ignoring a decision that was already used.
  void decide(bool use) {
    if (decided_) return;
    decided_ = true;
    if (use) webkit_policy_decision_use(decision_);
    else webkit_policy_decision_ignore(decision_);
  }

 private:
  WebKitPolicyDecision* decision_;
  bool decided_ = false;
};

}  // namespace

// Returning TRUE tells the engine that the decision is or will be made here; FALSE leaves it to
// the engine's default. Responses are settled at once, while navigations go to the host, which may
// answer after this returns.
gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      Tag* tag) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the engine would save instead of showing is not loaded at all.
    if (gtk::is_download_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      webkit_policy_decision_ignore(decision);
    else
      webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  GtkBackend* self = tag->backend;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationRequest request{uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                            webkit_navigation_action_is_user_gesture(action) != FALSE};
  auto entry = self->webviews_.find(tag->label);
  // The view is already forgotten, for example while it is being torn down, so the host is not
  // asked.
  if (entry == self->webviews_.end()) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The engine's question about the load the program asked for (a redirect
  // of it is a new question).
  if (!request.new_window && !entry->second.program_load.empty() && entry->second.program_load == request.url &&
      !webkit_navigation_action_is_redirect(action)) {
    // The stored address is used up by this one match. If the page later navigates to the same
    // address by itself, that request is no longer marked as the program's.
    request.by_program = true;
    entry->second.program_load.clear();
  }
  // Shared because std::function must be copyable. When the host drops its last copy without
  // answering, the destructor ignores the navigation.
  auto held = std::make_shared<HeldDecision>(decision);
  // The shell never opens a window for a page.
  const bool new_window = request.new_window;
  // The host still hears of a new-window request and may open the address its own way, but even
  // its yes ends in "ignore" here. The entry iterator is not used after this call, as the host may
  // close the view inside it.
  self->host_->on_navigation(tag->label, request,
                             [held, new_window](bool allowed) { held->decide(allowed && !new_window); });
  return TRUE;
}

// window.open() comes here without a new-window decision first.
GtkWidget* GtkBackend::on_create(WebKitWebView*, WebKitNavigationAction* action, Tag* tag) {
  // The host is told, with an empty callback because its answer changes nothing. Returning null
  // below refuses the new view, so window.open() gives the page null.
  GtkBackend* self = tag->backend;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (self->find_view(tag->label))
    self->host_->on_navigation(
        tag->label, NavigationRequest{uri ? uri : "", true, webkit_navigation_action_is_user_gesture(action) != FALSE},
        [](bool) {});
  return nullptr;
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, Tag* tag) {
  // Redirects and commits are passed over, so the host sees just the start and the end of a load.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  if (!tag->backend->find_view(tag->label)) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageLoadEvent ev{event == WEBKIT_LOAD_STARTED ? PageLoadState::Started : PageLoadState::Finished,
                   uri ? uri : ""};
  tag->backend->host_->on_page_load(tag->label, ev);
}

void GtkBackend::on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the label that eval allocated, so it is freed on every return path. The backend
  // itself is not needed here, and the answer may therefore come after the view's entry is gone.
  std::unique_ptr<std::string> label(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // The script's result is not wanted, but it was handed over and has to be released.
  if (value) g_object_unref(value);
  if (!error) return;
  // A result the engine cannot hand back (a DOM node …) is not a failure.
  if (!g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
    g_printerr("script in web view %s: %s\n", label->c_str(), error->message);
  g_error_free(error);
}

// Checks the message, copies it into plain strings and gives the host a callback for the answer.
// Each path returns TRUE, which claims the message; malformed ones are refused at once, so that
// the page's promise does not stay open.
gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       Tag* tag) {
  GtkBackend* self = tag->backend;
  if (!self->find_view(tag->label) || !jsc_value_is_object(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid message");
    return TRUE;
  }
  // Each call returns a new reference, released further down whether or not the message is well
  // formed. A missing property comes back as an undefined value, not as null, and so fails the
  // type checks.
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
    // With its length: a NUL inside is part of what the page sent.
    GBytes* bytes = jsc_value_to_string_as_bytes(body);
    gsize size = 0;
    const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    if (data) message.body.assign(data, size);
    if (bytes) g_bytes_unref(bytes);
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
    // Atomic because answers may race from different threads: exchange lets exactly one caller
    // through and the others return without effect.
    std::atomic<bool> answered{false};
    ~Pending() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };
  auto pending = std::make_shared<Pending>();
  // The reply and the context are borrowed from the signal, so both get a reference that lasts
  // until the last copy of the answer callback is gone.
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
    // JavaScript values and the reply are touched on the main thread. An answer from elsewhere is
    // queued on the main loop, at default priority so that it does not wait behind idle work such
    // as redrawing.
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
  // The host may answer inside this call, in which case the reply is delivered before the handler
  // returns.
  self->host_->on_ipc_message(message, std::move(answer));
  return TRUE;
}

}  // namespace shell::gtk
