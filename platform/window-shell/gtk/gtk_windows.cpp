// Windows of the GTK backend: creating them, their state and geometry, the
// monitors they sit on, and the window signals that report to the host.
#include <cmath>

#include <gtk/gtk.h>

#include "platform/window-shell/gtk/gtk_backend_impl.hpp"
#include "platform/window-shell/gtk/rect_box.hpp"

namespace shell::gtk {

// Everything is set up on a hidden window, then the entry is stored, and showing comes last. A
// failed check returns before GTK has made anything.
os::Status GtkBackend::create_window(const WindowOptions& o) {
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
  // A theme change reloads all of GTK's styles (some 12 ms). Made before the
  // next frame instead of now, it no longer delays the web views the caller
  // adds next, whose processes start at their first load.
  if (o.theme != Theme::System) {
    // The setting belongs to the whole application, so the theme asked for by the latest window
    // applies to the others too. The flag travels inside the pointer itself, which is why there is
    // nothing to free.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer dark) -> gboolean {
          g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", GPOINTER_TO_INT(dark), nullptr);
          return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(o.theme == Theme::Dark), nullptr);
  }

  // The visual has to be chosen before the window is realized. Without an RGBA visual on the
  // screen the window keeps its default one. App-paintable keeps GTK from filling the window with
  // the theme's background.
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  std::optional<Rgba> background = o.background;
  // Transparency wins over a background colour given in the same options.
  if (o.transparent) background = Rgba{0, 0, 0, 0};
  if (background) {
    GtkCssProvider* css = gtk_css_provider_new();
    char text[128];
    g_snprintf(text, sizeof text, "window { background-color: rgba(%u,%u,%u,%.4f); background-image: none; }",
               background->r, background->g, background->b, background->a / 255.0);
    gtk_css_provider_load_from_data(css, text, -1, nullptr);
    // Added to this widget's own style context, so other windows keep their background. The
    // context holds its own reference, and ours can be dropped right after.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  // Sizes below one unit are raised to 1, because GTK does not accept an empty window: 0.4 rounds
  // to 0 and becomes 1.
  int w = std::max(1, int(std::lround(o.inner_size.width)));
  int h = std::max(1, int(std::lround(o.inner_size.height)));
  entry->box = gtk::rect_box_new();
  gtk_container_add(GTK_CONTAINER(win), entry->box);
  gtk_window_set_default_size(win, w, h);
  // A window that cannot be resized takes its content's size: give the
  // content the window's.
  if (!o.resizable) gtk_widget_set_size_request(entry->box, w, h);
  // The hint mask names the minimum alone, so the zeroed remaining fields of the geometry are not
  // read.
  if (o.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = std::max(1, int(std::lround(o.min_inner_size->width)));
    geometry.min_height = std::max(1, int(std::lround(o.min_inner_size->height)));
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // An explicit position wins over centring; with neither, the window manager chooses the place.
  if (o.position) {
    gtk_window_move(win, int(std::lround(o.position->x)), int(std::lround(o.position->y)));
  } else if (o.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }

  // This is the baseline that on_scale and on_configure compare with. A window of 800 by 600 at
  // scale 2 is recorded as 1600 by 1200, so a first configure event of that same size is not
  // reported as a resize.
  entry->scale = gtk_widget_get_scale_factor(widget);
  entry->size = PhysicalSize{std::uint32_t(w * entry->scale), std::uint32_t(h * entry->scale)};
  connect(widget, "configure-event", &on_configure, this, o.label);
  connect(widget, "notify::scale-factor", &on_scale, this, o.label);
  connect(widget, "notify::is-active", &on_active, this, o.label);
  connect(widget, "window-state-event", &on_state, this, o.label);
  connect(widget, "delete-event", &on_delete, this, o.label);
  connect(widget, "destroy", &on_window_destroy, this, o.label);
  connect(widget, "key-press-event", &on_window_key, this, o.label);
  connect(widget, "focus", &on_window_focus, this, o.label);

  // Showing the window later does not show its children, so the box is shown by itself.
  gtk_widget_show(entry->box);
  // Stored before the window is shown, because the signal handlers look the window up by label and
  // do nothing when it is missing. The local pointer is empty from here on.
  windows_[o.label] = std::move(entry);
  if (o.visible) gtk_widget_show(widget);
  return {};
}

bool GtkBackend::has_window(const std::string& label) const { return windows_.count(label) > 0; }

std::vector<std::string> GtkBackend::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, entry] : windows_) out.push_back(label);
  return out;
}

// Most of these are requests to the window manager that take effect later, so a query made right
// afterwards may still give the old state.
os::Status GtkBackend::window_op(const std::string& label, WindowOp op) {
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
      // The time of the user's event lets the window manager tell a wanted focus change from a
      // window pushing itself forward.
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
      // Goes the way of the title bar's close button: the host gets CloseRequested from on_delete,
      // then the window is destroyed. That happens from the main loop, so the window still exists
      // when this returns.
      gtk_window_close(win);
      break;
  }
  return {};
}

os::Result<bool> GtkBackend::window_query(const std::string& label, WindowQuery query) const {
  const WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  switch (query) {
    case WindowQuery::Focused:
      return bool(gtk_window_is_active(e->window));
    case WindowQuery::Visible:
      // Tells whether the program has shown the window, so a minimized window or one covered by
      // others still counts as visible.
      return bool(gtk_widget_get_visible(GTK_WIDGET(e->window)));
    case WindowQuery::Minimized:
      // GTK 3 windows have no getter for this, so on_state records it from the window manager's
      // reports.
      return e->minimized;
    case WindowQuery::Maximized:
      return bool(gtk_window_is_maximized(e->window));
  }
  return false;
}

os::Result<PhysicalSize> GtkBackend::inner_size(const std::string& label) const {
  const WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  return physical_size(*e);
}

// GTK works in application pixels and the result is in device pixels: a window at 100, 50 on a
// monitor of scale 2 is reported at 200, 100.
os::Result<PhysicalPosition> GtkBackend::outer_position(const std::string& label) const {
  const WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  int x = 0, y = 0;
  gtk_window_get_position(e->window, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(e->window));
  return PhysicalPosition{x * scale, y * scale};
}

os::Result<double> GtkBackend::scale_factor(const std::string& label) const {
  const WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  // GTK 3 scale factors are whole numbers; the double is there for the shared result type.
  return double(gtk_widget_get_scale_factor(GTK_WIDGET(e->window)));
}

os::Status GtkBackend::set_title(const std::string& label, const std::string& title) {
  WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  gtk_window_set_title(e->window, title.c_str());
  return {};
}

os::Result<std::string> GtkBackend::title(const std::string& label) const {
  const WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  const char* t = gtk_window_get_title(e->window);
  return std::string(t ? t : "");
}

os::Status GtkBackend::set_window_size(const std::string& label, LogicalSize size) {
  WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  int w = std::max(1, int(std::lround(size.width))), h = std::max(1, int(std::lround(size.height)));
  // A fixed window follows its content's size request and would not react to the resize call
  // alone, so the request has to change with it. Resizable windows keep no such request, as it
  // would stop the user from making them smaller.
  if (!e->resizable) gtk_widget_set_size_request(e->box, w, h);
  gtk_window_resize(e->window, w, h);
  return {};
}

os::Status GtkBackend::set_window_position(const std::string& label, LogicalPoint position) {
  WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  // A request that the window manager may adjust or disregard. The host learns of an actual move
  // through on_configure.
  gtk_window_move(e->window, int(std::lround(position.x)), int(std::lround(position.y)));
  return {};
}

os::Status GtkBackend::set_always_on_top(const std::string& label, bool on) {
  WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  gtk_window_set_keep_above(e->window, on);
  return {};
}

os::Result<bool> GtkBackend::is_fullscreen(const std::string& label) const {
  const WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  // The last state the window manager reported, so it can lag behind set_fullscreen until on_state
  // has run.
  return e->fullscreen;
}

os::Status GtkBackend::set_fullscreen(const std::string& label, bool on) {
  WindowEntry* e = find_window(label);
  if (!e) return no_window(label);
  if (on) gtk_window_fullscreen(e->window);
  else gtk_window_unfullscreen(e->window);
  return {};
}

// GDK's work areas are in application (logical) pixels already.
std::vector<WorkArea> GtkBackend::monitor_work_areas() const {
  std::vector<WorkArea> areas;
  GdkDisplay* display = gdk_display_get_default();
  // Without a display the list is empty, and callers must be ready for that.
  if (!display) return areas;
  // May be null, as not every desktop names a primary monitor. No monitor matches then, and the
  // areas stay in GDK's order.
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

std::optional<MonitorInfo> GtkBackend::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Falls back to the first monitor when none is marked as primary. With no display or no monitor
  // the result is empty.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);  // application pixels
  const int scale = gdk_monitor_get_scale_factor(monitor);
  if (r.width <= 0 || r.height <= 0 || scale <= 0) return std::nullopt;
  // The geometry is in application pixels, so 1920 by 1080 at scale 2 is returned as 3840 by 2160
  // together with the scale.
  return MonitorInfo{PhysicalSize{static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)},
                     static_cast<double>(scale)};
}

// The size without the window manager's frame, in device pixels. Both inner_size and on_configure
// use it, so a query and a Resized event agree on how the size is measured.
PhysicalSize GtkBackend::physical_size(const WindowEntry& e) {
  int w = 0, h = 0;
  gtk_window_get_size(e.window, &w, &h);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(e.window));
  return PhysicalSize{std::uint32_t(std::max(0, w * scale)), std::uint32_t(std::max(0, h * scale))};
}

// Outside of an event there is no timestamp, and GDK_CURRENT_TIME stands for "now".
guint32 GtkBackend::event_time() {
  guint32 t = gtk_get_current_event_time();
  return t ? t : GDK_CURRENT_TIME;
}

os::Status GtkBackend::start_dragging(WindowEntry& e) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(e.window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // An unrealized window has no GdkWindow to ask for the buttons or to move, so dragging fails
  // here before one is used.
  if (!pointer || !gtk_widget_get_realized(GTK_WIDGET(e.window))) return os::fail("no pointer to drag with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkModifierType mask{};
  gdk_window_get_device_position(gtk_widget_get_window(GTK_WIDGET(e.window)), pointer, nullptr, nullptr, &mask);
  // The window manager ends the drag when this button is released, so it has to be the one really
  // held. With just the right button down the result is 3; if none is seen any more, the left
  // button is assumed.
  int button = (mask & GDK_BUTTON1_MASK) ? 1 : (mask & GDK_BUTTON2_MASK) ? 2 : (mask & GDK_BUTTON3_MASK) ? 3 : 1;
  gtk_window_begin_move_drag(e.window, button, x, y, event_time());
  return {};
}

// Configure events also come when nothing relevant changed, so the new values are compared with
// the stored ones and just the differences are reported. FALSE lets GTK go on with its own
// handling of the event.
gboolean GtkBackend::on_configure(GtkWidget*, GdkEventConfigure* event, Tag* tag) {
  GtkBackend* self = tag->backend;
  WindowEntry* e = self->find_window(tag->label);
  if (!e) return FALSE;
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(e->window));
  PhysicalSize size = physical_size(*e);
  PhysicalPosition position{event->x * scale, event->y * scale};
  bool resized = size.width != e->size.width || size.height != e->size.height;
  bool moved = position.x != e->position.x || position.y != e->position.y;
  // Stored before the host is called, so that an event raised from within the host's handler is
  // compared with the new values.
  e->size = size;
  e->position = position;
  // Copied because the host may close the window while handling the first event, which frees the
  // entry; from here on it is not used again.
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

void GtkBackend::on_scale(GtkWidget* widget, GParamSpec*, Tag* tag) {
  WindowEntry* e = tag->backend->find_window(tag->label);
  if (!e) return;
  int scale = gtk_widget_get_scale_factor(widget);
  // A notification may come without a real change, and repeating the same scale would make the
  // host redo its layout for nothing.
  if (scale == e->scale) return;
  e->scale = scale;
  WindowEvent ev{WindowEventKind::ScaleFactorChanged};
  ev.scale_factor = scale;
  tag->backend->host_->on_window_event(tag->label, ev);
}

// Fires both when the window gains and when it loses activity; the flag in the event tells which.
void GtkBackend::on_active(GtkWindow* window, GParamSpec*, Tag* tag) {
  if (!tag->backend->find_window(tag->label)) return;
  WindowEvent ev{WindowEventKind::Focused};
  ev.focused = gtk_window_is_active(window);
  tag->backend->host_->on_window_event(tag->label, ev);
}

gboolean GtkBackend::on_state(GtkWidget*, GdkEventWindowState* event, Tag* tag) {
  if (WindowEntry* e = tag->backend->find_window(tag->label)) {
    // new_window_state holds the complete state after the change, so a cleared bit means that the
    // window has left that state.
    e->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    e->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return FALSE;
}

// The host is informed but cannot hold the window open. After FALSE GTK destroys the window, which
// leads to on_window_destroy.
gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, Tag* tag) {
  if (tag->backend->find_window(tag->label))
    tag->backend->host_->on_window_event(tag->label, WindowEvent{WindowEventKind::CloseRequested});
  return FALSE;  // the window closes
}

void GtkBackend::on_window_destroy(GtkWidget*, Tag* tag) {
  GtkBackend* self = tag->backend;
  auto it = self->windows_.find(tag->label);
  if (it == self->windows_.end()) return;
  // Taken out of the map first, so the window can no longer be found by label once the host is
  // told. A repeated destroy signal ends at the check above.
  std::unique_ptr<WindowEntry> entry = std::move(it->second);
  self->windows_.erase(it);
  if (entry->edge_cursor) g_object_unref(entry->edge_cursor);
  // The web views go with the window.
  for (auto v = self->webviews_.begin(); v != self->webviews_.end();) {
    // The bounds go first because the key is read from the entry that is erased next. erase
    // returns the following element, which keeps the loop valid.
    if (v->second.window == tag->label) {
      self->bounds_.erase(v->first);
      v = self->webviews_.erase(v);
    } else {
      ++v;
    }
  }
  // Sent when the window and its views are already unregistered, so the host may create a window
  // with the same label here. If it does, the map is not empty and on_last_window_closed is not
  // called.
  self->host_->on_window_event(tag->label, WindowEvent{WindowEventKind::Destroyed});
  if (self->windows_.empty()) self->host_->on_last_window_closed();
}

}  // namespace shell::gtk
