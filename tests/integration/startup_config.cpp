/*
 * Builds the identity and the access list that decide which window or web view may call which
 * command.
 */
#include "startup_config.hpp"

namespace tavo::testing {

// Tavo's three grants, for pages of the embedded-page origin.
shell::AppConfig startup_config() {
  shell::AppConfig config;
  config.identity = {"Tavo", "18.0.0", "net.brevint.tavo"};
  auto grant = [&](const char* command, std::vector<std::string> windows, std::vector<std::string> webviews) {
    config.acl.allowed[command].push_back(shell::Grant{true, {}, std::move(windows), std::move(webviews)});
  };
  // Matching either list is enough: titlebar is not among these web views, yet it may call
  // get_mode through the main window.
  for (const char* c : {"get_mode", "set_mode", "shell_info", "start_local"}) grant(c, {"main"}, {"content"});
  grant("overlay_stop", {"overlay"}, {});
  for (const char* c : {"apply_update", "content_action", "update_ready"}) grant(c, {}, {"titlebar"});
  return config;
}

}  // namespace tavo::testing
