// Tray icons of the GTK backend: an AppIndicator (StatusNotifier, falling back
// to an X tray icon by itself) with a GTK menu. AppIndicator wants an icon by
// name, so pixel icons are written as PNG files to a private folder. A
// StatusNotifier host reports no pointer events on the icon, only menu
// choices; the X tray icon reports its left button as a click.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/result.hpp"
#include "platform/window-shell/app.hpp"

namespace shell::gtk {

class TrayIcons {
 public:
  // on_item(tray_id, item_id) when the user chooses a menu item.
  // on_icon(tray_id, event) when the user clicks the icon itself.
  TrayIcons(std::function<void(const std::string&, const std::string&)> on_item,
            std::function<void(const std::string&, const TrayIconEvent&)> on_icon);
  ~TrayIcons();
  TrayIcons(const TrayIcons&) = delete;
  TrayIcons& operator=(const TrayIcons&) = delete;

  os::Status create(const TrayOptions& options);
  void set_item(const std::string& tray_id, const std::string& item_id, std::optional<std::string> label,
                std::optional<bool> checked, std::optional<bool> enabled);
  void set_tooltip(const std::string& tray_id, const std::string& tooltip);
  void remove(const std::string& tray_id);
  // Every tray, and the folder of their icons.
  void remove_all();

  struct Tray;
  struct MenuEntry;
  // A menu item was chosen.
  void activate(const MenuEntry& entry);
  // The icon was clicked with the left button.
  void clicked(const Tray& tray);

 private:
  std::function<void(const std::string&, const std::string&)> on_item_;
  std::function<void(const std::string&, const TrayIconEvent&)> on_icon_;
  std::map<std::string, std::unique_ptr<Tray>> trays_;
  std::string icon_dir_;
  unsigned icon_serial_ = 0;
};

}  // namespace shell::gtk
