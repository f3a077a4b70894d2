// Input the GTK backend sees before any widget: the resize band of frameless
// windows, and the windows' input held while a blocking question is open.
#include <gtk/gtk.h>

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

}  // namespace shell::gtk
