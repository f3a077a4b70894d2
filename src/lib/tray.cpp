/*
 * Builds the tray icon with its menu and carries out what the user picks there. build_tray gives
 * the tray two callbacks. A pick comes back later as the entry's id string, which
 * on_tray_menu_event compares with literals, so an id changed in one place must be changed in the
 * other. The update and autostart entries are reached afterwards through handles made from the
 * tray id and the item id.
 */
#include "src/lib/tray.hpp"

#include <memory>
#include <vector>

#include "src/lib/content_action.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/safe_mode.hpp"
#include "src/lib/shell_state.hpp"
#include "src/lib/update_services.hpp"
#include "src/mode/mode.hpp"

namespace tavo {

namespace {

shell::TrayMenuItem item(std::string id, std::string label) {
  shell::TrayMenuItem out;
  out.id = std::move(id);
  out.label = std::move(label);
  return out;
}

// An autostart service that cannot answer counts as "does not start".
bool starts_at_sign_in(shell::App& app) { return app.autostart().is_enabled().value_or(false); }

void eval_in_content(shell::App& app, std::string_view script) {
  // Without a "content" webview the script is dropped silently, and so is a failed eval: a tray
  // click has nobody to report to.
  if (auto content = app.webview("content")) (void)content->eval(std::string(script));
}

}  // namespace

shell::TrayOptions new_tray_builder() {
  shell::TrayOptions options;
  options.id = std::string(TRAY_ID);
  return options;
}

os::Status build_tray(shell::App& app) {
  const std::string tray_id(TRAY_ID);
  auto open = item("open", "Open Tavo");
  auto reload = item("reload", "Reload");
  auto update = item(std::string(updates::UPDATE_ITEM_ID), std::string(updates::UPDATE_ITEM_LABEL));
  // The handle names its entry by ids, so it can be made before the tray is created further down.
  // The id must equal the one in options.menu.
  app.manage(std::make_shared<updates::UpdateMenuItem>(shell::TrayItemHandle(&app, tray_id, update.id)));

  auto quick_ask = item("quick-ask", "Quick ask\xE2\x80\xA6");
  auto pause_agents = item("pause-agents", "Pause all agents");
  auto safe_mode = item("safe-mode", "Restart in safe mode\xE2\x80\xA6");

  auto autostart = item("autostart", "Start with Windows");
  autostart.check = true;
  autostart.checked = starts_at_sign_in(app);

  auto switch_mode = item("switch", "Switch mode\xE2\x80\xA6");
  auto quit = item("quit", "Quit Tavo");

  // Every correct build has its icon; without one the tray cannot be made
  // (a stand-in from the desktop theme would be some other program's mark).
  const auto& icon = app.config().default_window_icon;
  // Four bytes per pixel: a 32 by 32 icon must have exactly 4096 bytes.
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->pixels.size() != std::size_t(icon->width) * icon->height * 4)
    return os::fail("The tray icon cannot be made: this build of Tavo has no window icon.");
  shell::TrayOptions options = new_tray_builder();
  options.icon_rgba = icon->pixels;
  options.icon_width = icon->width;
  options.icon_height = icon->height;
  // Read once, at creation: a later change of SAFE_MODE does not reach the tooltip.
  options.tooltip = std::string(SAFE_MODE.load() ? TRAY_TOOLTIP_SAFE : TRAY_TOOLTIP);
  options.menu = {open, quick_ask, reload, update, pause_agents, safe_mode, switch_mode, autostart, quit};
  shell::TrayItemHandle autostart_item(&app, tray_id, autostart.id);
  // The handle is captured by value because the callback runs after build_tray has returned.
  options.on_menu_item = [autostart_item](shell::App& a, const std::string& id) {
    on_tray_menu_event(a, autostart_item, id);
  };
  options.on_icon_event = [](shell::App& a, const shell::TrayIconEvent& event) { on_tray_icon_event(a, event); };
  return app.tray().create(std::move(options));
}

void toggle_autostart(shell::App& app, const shell::TrayItemHandle& autostart_item) {
  auto service = app.autostart();
  // An unanswered query counts as off, so the click then tries to enable.
  bool before = service.is_enabled().value_or(false);
  (void)(before ? service.disable() : service.enable());
  // The mark shows what the service reports, not the click.
  auto after = service.is_enabled();
  // If the service cannot answer now, the mark goes back to the state found before the click.
  autostart_item.set_checked(after ? *after : before);
}

void on_tray_menu_event(shell::App& app, const shell::TrayItemHandle& autostart_item, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quick-ask") {
    show_main_window(app);
    eval_in_content(app, QUICK_ASK_SCRIPT);
  } else if (id == "reload") {
    reload_content(app);
  } else if (id == "update") {
    const auto& services = update_services(app);
    // A staged update goes first, with a restart. Only when none was installed does a check
    // follow, marked as manual.
    if (!services.apply_staged_update(app, true)) services.check_for_updates(app, true);
  } else if (id == "pause-agents") {
    show_main_window(app);
    eval_in_content(app, PAUSE_AGENTS_SCRIPT);
  } else if (id == "safe-mode") {
    app.dialogs().show(
        shell::MessageDialog{std::string(SAFE_MODE_TITLE), std::string(SAFE_MODE_TEXT), shell::MessageKind::Info, {}});
  } else if (id == "switch") {
    (void)clear_mode(app_folders(app));
    // The stored mode is cleared before the first-run page loads, and the window is shown even
    // when there is no content webview.
    if (auto content = app.webview("content")) (void)content->navigate(first_run_url());
    show_main_window(app);
  } else if (id == "autostart") {
    toggle_autostart(app, autostart_item);
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  // Only the release of the left button counts, so the press before it does not show the window as
  // well.
  if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up) {
    show_main_window(app);
  }
}

}  // namespace tavo
