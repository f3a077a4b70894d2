// Input the GTK backend sees before any widget: the resize band of frameless
// windows, the windows' input held while a blocking question is open, and
// the keyboard focus passed between the web views of a window.
#include <algorithm>
#include <tuple>

#include <gtk/gtk.h>

#include "platform/window-shell/gtk/bridge_world.hpp"
#include "platform/window-shell/gtk/gtk_backend_impl.hpp"

namespace shell::gtk {
namespace {

// Width of the band at a frameless window's edge that starts a resize.
constexpr int RESIZE_BAND = 6;

}  // namespace

// A frameless window has no frame to grab: its edge band starts a resize
// before the web view under it sees the press.
void GtkBackend::on_any_event(GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (self->held_input(event) || consent_key_dropped(event)) return;
  if (event->type == GDK_KEY_PRESS || event->type == GDK_BUTTON_PRESS)
    if (WindowEntry* e = self->window_of(event->any.window)) e->touched = true;
  if (!self->edge_event(event)) gtk_main_do_event(event);
}

// While a blocking question is open the program's windows take no input
// (as under a modal dialog); other dialogs and the tray stay usable.
// Releases pass, so that nothing stays pressed.
bool GtkBackend::held_input(GdkEvent* event) {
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

WindowEntry* GtkBackend::window_of(GdkWindow* window) {
  if (!window) return nullptr;
  GdkWindow* top = gdk_window_get_toplevel(window);
  for (auto& [label, e] : windows_)
    if (gtk_widget_get_window(GTK_WIDGET(e->window)) == top) return e.get();
  return nullptr;
}

WindowEntry* GtkBackend::frameless_window_of(GdkWindow* window) {
  WindowEntry* e = window_of(window);
  return e && e->frameless ? e : nullptr;
}

// True when the event started a resize and must go no further.
bool GtkBackend::edge_event(GdkEvent* event) {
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

GdkWindowEdge GtkBackend::edge_at(const WindowEntry& e, double root_x, double root_y, bool& hit) {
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

const char* GtkBackend::cursor_name(GdkWindowEdge edge) {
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

// The views of a window in the order Tab visits them: top to bottom, then
// left to right, as they are placed.
std::vector<WebKitWebView*> GtkBackend::views_in_tab_order(const std::string& window_label) const {
  std::vector<std::tuple<double, double, WebKitWebView*>> placed;
  for (const auto& [label, entry] : webviews_) {
    if (entry.window != window_label || !gtk_widget_get_visible(GTK_WIDGET(entry.view))) continue;
    auto b = bounds_.find(label);
    if (b == bounds_.end()) continue;
    placed.emplace_back(b->second.position.y, b->second.position.x, entry.view);
  }
  std::sort(placed.begin(), placed.end(),
            [](const auto& a, const auto& b) { return std::tie(std::get<0>(a), std::get<1>(a)) <
                                                      std::tie(std::get<0>(b), std::get<1>(b)); });
  std::vector<WebKitWebView*> out;
  for (const auto& p : placed) out.push_back(std::get<2>(p));
  return out;
}

// Tab past a page's last stop (Shift+Tab before its first): the engine asks
// the window to move the focus on, then sends the same key again to
// whatever has the focus now. The next view gets the focus with its page's
// starting point at its start (end), so that key lands on its first (last)
// stop; with one view the page wraps round. GTK's own order would stop on
// the views themselves, where nothing on the page shows the focus.
gboolean GtkBackend::on_window_focus(GtkWidget* window, GtkDirectionType direction, Tag* tag) {
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  GtkBackend* self = tag->backend;
  const std::vector<WebKitWebView*> views = self->views_in_tab_order(tag->label);
  if (views.empty()) return FALSE;
  const bool forward = direction == GTK_DIR_TAB_FORWARD;
  GtkWidget* current = gtk_window_get_focus(GTK_WINDOW(window));
  auto at = std::find(views.begin(), views.end(), reinterpret_cast<WebKitWebView*>(current));
  WebKitWebView* next;
  if (at == views.end()) {
    next = forward ? views.front() : views.back();
  } else {
    const std::size_t i = std::size_t(at - views.begin());
    next = views[forward ? (i + 1) % views.size() : (i + views.size() - 1) % views.size()];
  }
  const char* script = forward ? "window.__shellFocusEdge && window.__shellFocusEdge(true)"
                               : "window.__shellFocusEdge && window.__shellFocusEdge(false)";
  webkit_web_view_evaluate_javascript(next, script, -1, gtk::BRIDGE_WORLD, nullptr, nullptr, nullptr, nullptr);
  gtk_widget_grab_focus(GTK_WIDGET(next));

  GdkEvent* key = gtk_get_current_event();
  if (key && key->type == GDK_KEY_PRESS) {
    // GTK's own Tab, outside any page (nothing had the focus): the key goes
    // to the page now, to reach its first stop.
    gtk_widget_event(GTK_WIDGET(next), key);
  } else if (at != views.end()) {
    for (const auto& [label, entry] : self->webviews_)
      if (GTK_WIDGET(entry.view) == current) self->hand_off_ = HandOff{label, self->last_key_time_, true};
  }
  if (key) gdk_event_free(key);
  return TRUE;
}

// The key sent again after a hand-off first goes back to the view that let
// go of it, which then knows it for its own and forgets it; otherwise that
// view would pass the focus on at the next key it gets. Then it goes on to
// the view that has the focus now.
gboolean GtkBackend::on_window_key(GtkWidget*, GdkEventKey* event, Tag* tag) {
  GtkBackend* self = tag->backend;
  HandOff& h = self->hand_off_;
  if (h.pending && event->time == h.time) {
    h.pending = false;
    if (WebKitWebView* from = self->find_view(h.from)) gtk_widget_event(GTK_WIDGET(from), reinterpret_cast<GdkEvent*>(event));
    return FALSE;
  }
  h.pending = false;
  self->last_key_time_ = event->time;
  return FALSE;
}

}  // namespace shell::gtk
