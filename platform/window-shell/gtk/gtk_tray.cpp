#include "platform/window-shell/gtk/gtk_tray.hpp"

#include <unistd.h>

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <vector>

// AppIndicator marks its whole API deprecated in favour of a library that
// does not exist on these systems yet.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
#include <libayatana-appindicator/app-indicator.h>

namespace shell::gtk {

struct TrayIcons::MenuEntry {
  TrayIcons* owner;
  std::string tray_id;
  std::string item_id;
  GtkWidget* widget;
  bool check;
  // The program's check mark; a click alone does not change it.
  bool checked;
};

struct TrayIcons::Tray {
  TrayIcons* owner = nullptr;
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, std::unique_ptr<TrayIcons::MenuEntry>> items;
  std::string icon_file;
  std::string icon_name;
  std::string tooltip;
  // The X tray icon shown where no StatusNotifier host runs.
  GtkStatusIcon* status_icon = nullptr;
  // Set while the program changes a check item, so that it is not reported
  // as the user's click.
  bool updating = false;
};

namespace {

void on_menu_activate(GtkMenuItem*, gpointer data);

// An indicator has no tooltip of its own: hosts show its title, and screen
// readers read the icon's description.
void set_tip(TrayIcons::Tray& tray, const std::string& tooltip) {
  tray.tooltip = tooltip;
  app_indicator_set_title(tray.indicator, tooltip.c_str());
  app_indicator_set_icon_full(tray.indicator, tray.icon_name.c_str(), tooltip.c_str());
  if (tray.status_icon) {
    gtk_status_icon_set_title(tray.status_icon, tooltip.c_str());
    gtk_status_icon_set_tooltip_text(tray.status_icon, tooltip.c_str());
  }
}

// ---- the X tray icon --------------------------------------------------------
// AppIndicator's own X tray icon names itself before a tray embeds it, and
// GTK answers the embedding with a critical warning about the icon's window
// (gdk_window_thaw_toplevel_updates). This indicator makes the icon without
// a name, opens the menu with the right button and reports the left button
// as a click on the icon.

struct ShellIndicator {
  AppIndicator parent;
};
struct ShellIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(ShellIndicator, shell_indicator, APP_INDICATOR_TYPE)

constexpr const char* TRAY_KEY = "shell-tray";
// The tray being made: the indicator may want its X tray icon while it is
// being constructed, before the tray is attached to it.
TrayIcons::Tray* CONSTRUCTING = nullptr;

TrayIcons::Tray* tray_of(AppIndicator* indicator) {
  auto* tray = static_cast<TrayIcons::Tray*>(g_object_get_data(G_OBJECT(indicator), TRAY_KEY));
  return tray ? tray : CONSTRUCTING;
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  TrayIcons::Tray* tray = tray_of(indicator);
  if (!tray) return nullptr;
  if (tray->status_icon) return GTK_STATUS_ICON(g_object_ref(tray->status_icon));
  GtkStatusIcon* icon = tray->icon_file.empty() ? gtk_status_icon_new_from_icon_name(tray->icon_name.c_str())
                                                : gtk_status_icon_new_from_file(tray->icon_file.c_str());
  tray->status_icon = icon;
  gtk_status_icon_set_title(icon, tray->tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, tray->tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                     auto* t = static_cast<TrayIcons::Tray*>(data);
                     t->owner->clicked(*t);
                   }),
                   tray);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     auto* t = static_cast<TrayIcons::Tray*>(data);
                     if (t->menu) gtk_menu_popup_at_pointer(GTK_MENU(t->menu), nullptr);
                   }),
                   tray);
  gtk_status_icon_set_visible(icon, TRUE);
  return icon;
}

void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  TrayIcons::Tray* tray = tray_of(indicator);
  if (tray && tray->status_icon == icon) tray->status_icon = nullptr;
  gtk_status_icon_set_visible(icon, FALSE);
  g_signal_handlers_disconnect_by_data(icon, tray);
  g_object_unref(icon);
}

void shell_indicator_init(ShellIndicator*) {}

void shell_indicator_class_init(ShellIndicatorClass* klass) {
  AppIndicatorClass* indicator = APP_INDICATOR_CLASS(klass);
  indicator->fallback = make_status_icon;
  indicator->unfallback = drop_status_icon;
}

std::string write_icon(const std::string& dir, const std::string& name, const TrayOptions& o, std::string& error) {
  if (o.icon_rgba.size() != std::size_t(o.icon_width) * o.icon_height * 4 || o.icon_width == 0) {
    error = "tray icon: the pixels do not match " + std::to_string(o.icon_width) + "×" +
            std::to_string(o.icon_height);
    return {};
  }
  std::vector<guchar> pixels(o.icon_rgba.begin(), o.icon_rgba.end());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(o.icon_width),
                                               int(o.icon_height), int(o.icon_width) * 4, nullptr, nullptr);
  std::string path = dir + "/" + name + ".png";
  GError* err = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &err, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    error = std::string("tray icon: ") + (err ? err->message : "cannot write the icon file");
    if (err) g_error_free(err);
    return {};
  }
  return path;
}

}  // namespace

TrayIcons::TrayIcons(std::function<void(const std::string&, const std::string&)> on_item,
                     std::function<void(const std::string&, const TrayIconEvent&)> on_icon)
    : on_item_(std::move(on_item)), on_icon_(std::move(on_icon)) {}

TrayIcons::~TrayIcons() { remove_all(); }

void TrayIcons::remove_all() {
  while (!trays_.empty()) remove(trays_.begin()->first);
  if (!icon_dir_.empty()) g_rmdir(icon_dir_.c_str());
  icon_dir_.clear();
}

os::Status TrayIcons::create(const TrayOptions& options) {
  if (options.id.empty()) return os::fail("a tray needs an id");
  if (trays_.count(options.id)) return os::fail("a tray with id " + options.id + " exists already");

  auto tray = std::make_unique<Tray>();
  tray->owner = this;
  tray->id = options.id;
  tray->tooltip = options.tooltip;
  std::string icon_name = "application-x-executable";
  if (!options.icon_rgba.empty()) {
    if (icon_dir_.empty()) {
      std::string dir = std::string(g_get_user_runtime_dir()) + "/shell-tray-" + std::to_string(getpid());
      if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return os::fail("tray icon: cannot create " + dir);
      icon_dir_ = dir;
    }
    // A fresh name each time: the indicator caches icons by name.
    std::string name = "tray-" + std::to_string(++icon_serial_);
    std::string error;
    tray->icon_file = write_icon(icon_dir_, name, options, error);
    if (tray->icon_file.empty()) return os::fail(error);
    icon_name = name;
  }

  tray->icon_name = icon_name;
  CONSTRUCTING = tray.get();
  tray->indicator = APP_INDICATOR(g_object_new(shell_indicator_get_type(), "id", options.id.c_str(), "category",
                                               "ApplicationStatus", "icon-name", icon_name.c_str(), nullptr));
  CONSTRUCTING = nullptr;
  g_object_set_data(G_OBJECT(tray->indicator), TRAY_KEY, tray.get());
  if (!tray->icon_file.empty()) app_indicator_set_icon_theme_path(tray->indicator, icon_dir_.c_str());
  set_tip(*tray, options.tooltip);

  tray->menu = gtk_menu_new();
  g_object_ref_sink(tray->menu);
  for (const TrayMenuItem& item : options.menu) {
    GtkWidget* widget;
    if (item.id == "-" && item.label.empty()) {
      widget = gtk_separator_menu_item_new();
    } else if (item.check) {
      widget = gtk_check_menu_item_new_with_label(item.label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    } else {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    gtk_widget_show(widget);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) continue;
    auto entry = std::make_unique<MenuEntry>(MenuEntry{this, options.id, item.id, widget, item.check, item.checked});
    g_signal_connect(widget, "activate", G_CALLBACK(on_menu_activate), entry.get());
    tray->items[item.id] = std::move(entry);
  }
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);

  trays_[options.id] = std::move(tray);
  return {};
}

namespace {

void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto* entry = static_cast<TrayIcons::MenuEntry*>(data);
  entry->owner->activate(*entry);
}

}  // namespace

void TrayIcons::clicked(const Tray& tray) {
  if (on_icon_) on_icon_(tray.id, TrayIconEvent{TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
}

void TrayIcons::activate(const MenuEntry& entry) {
  auto it = trays_.find(entry.tray_id);
  if (it == trays_.end() || it->second->updating) return;
  // A panel can send a click to a disabled entry; GTK would activate it.
  if (!gtk_widget_get_sensitive(entry.widget)) return;
  // GTK has toggled the mark already, but the mark is the program's to set,
  // as on the headless backend.
  if (entry.check) {
    it->second->updating = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry.widget), entry.checked);
    it->second->updating = false;
  }
  if (on_item_) on_item_(entry.tray_id, entry.item_id);
}

void TrayIcons::set_item(const std::string& tray_id, const std::string& item_id, std::optional<std::string> label,
                         std::optional<bool> checked, std::optional<bool> enabled) {
  auto it = trays_.find(tray_id);
  if (it == trays_.end()) return;
  Tray& tray = *it->second;
  auto item = tray.items.find(item_id);
  if (item == tray.items.end()) return;
  GtkWidget* widget = item->second->widget;
  if (label) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), label->c_str());
  if (checked && item->second->check) {
    item->second->checked = *checked;
    tray.updating = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *checked);
    tray.updating = false;
  }
  if (enabled) gtk_widget_set_sensitive(widget, *enabled);
}

void TrayIcons::set_tooltip(const std::string& tray_id, const std::string& tooltip) {
  auto it = trays_.find(tray_id);
  if (it != trays_.end()) set_tip(*it->second, tooltip);
}

void TrayIcons::remove(const std::string& tray_id) {
  auto it = trays_.find(tray_id);
  if (it == trays_.end()) return;
  std::unique_ptr<Tray> tray = std::move(it->second);
  trays_.erase(it);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
  if (tray->status_icon) gtk_status_icon_set_visible(tray->status_icon, FALSE);
  g_object_unref(tray->indicator);
  gtk_widget_destroy(tray->menu);
  g_object_unref(tray->menu);
  if (!tray->icon_file.empty()) g_unlink(tray->icon_file.c_str());
}

}  // namespace shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
