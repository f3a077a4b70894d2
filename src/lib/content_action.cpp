/*
 * Turns a title-bar action name into a step for the caller to carry out, without touching a web
 * view itself. content_action refuses first when there is no content surface, then singles out the
 * mode switch, then looks for the name in a fixed table of scripts. A name that matches nothing
 * becomes an error text.
 */
#include "src/lib/content_action.hpp"

#include <array>
#include <utility>

#include "platform/window-shell/embedded_origin.hpp"

namespace tavo {

namespace {

constexpr std::string_view SWITCH_MODE = "switch-mode";

// The size has to match the entries: a spare slot would hold an empty name, which an empty action
// would then match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> SCRIPTS = {{
    {"back", "history.back()"},
    {"forward", "history.forward()"},
    {"tasks", "window.dispatchEvent(new CustomEvent('tavo:open-tasks'))"},
    {"arena", "window.dispatchEvent(new CustomEvent('tavo:open-arena'))"},
    {"palette", "window.dispatchEvent(new CustomEvent('tavo:open-palette'))"},
    {"monitor", "window.dispatchEvent(new CustomEvent('tavo:open-monitor'))"},
    {"browser", "window.dispatchEvent(new CustomEvent('tavo:open-browser'))"},
    {"settings", "window.dispatchEvent(new CustomEvent('tavo:open-settings'))"},
    {"new-chat", "window.dispatchEvent(new CustomEvent('tavo:new-chat'))"},
    {"sidebar", "window.dispatchEvent(new CustomEvent('tavo:toggle-sidebar'))"},
    {"whats-new", "window.dispatchEvent(new CustomEvent('tavo:whats-new'))"},
    {"shortcuts", "window.dispatchEvent(new CustomEvent('tavo:open-settings',{detail:'appearance'}))"},
}};

}  // namespace

std::optional<std::string_view> title_bar_script(std::string_view action) {
  for (const auto& [name, script] : SCRIPTS)
    if (name == action) return script;
  return std::nullopt;
}

os::Result<ContentStep> content_action(bool content_exists, std::string_view action) {
  if (!content_exists) return os::fail(std::string(CONTENT_UNAVAILABLE));
  if (action == SWITCH_MODE) return ContentStep{ContentStep::Kind::SwitchMode, {}};
  // The script is a view of a string literal in SCRIPTS, so the step stays valid after this call
  // returns.
  if (auto script = title_bar_script(action)) return ContentStep{ContentStep::Kind::RunScript, *script};
  return os::fail(std::string(UNKNOWN_TITLE_BAR_ACTION));
}

std::string first_run_url() { return shell::embedded_url("index.html"); }

}  // namespace tavo
