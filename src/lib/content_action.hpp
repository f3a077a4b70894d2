// The title bar's actions on the content surface: each name is a fixed script
// evaluated in web view "content", except "switch-mode", which goes back to
// the first-run chooser. Nothing from the call is ever put into a script.
//
// The glue (content_action(app, action), main thread): look up "content" and
// pass whether it exists. A failure is the answer. RunScript: hand the script
// to "content" and answer success once accepted, or the window shell's error
// text. SwitchMode: clear_mode (outcome ignored), navigate "content" to
// first_run_url() (failure ignored), show_main_window, answer success.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os/result.hpp"

namespace tavo {

struct ContentStep {
  enum class Kind { RunScript, SwitchMode };
  Kind kind;
  std::string_view script;  // RunScript only

  bool operator==(const ContentStep&) const = default;
};

inline constexpr std::string_view CONTENT_UNAVAILABLE = "Content surface unavailable.";
inline constexpr std::string_view UNKNOWN_TITLE_BAR_ACTION = "Unknown title-bar action.";

// The name is matched byte for byte; a missing content surface is reported
// before the name is looked at.
os::Result<ContentStep> content_action(bool content_exists, std::string_view action);

// The script of a script action; nothing for "switch-mode" and unknown names.
std::optional<std::string_view> title_bar_script(std::string_view action);

// The embedded first-run page that "content" shows at start.
std::string first_run_url();

}  // namespace tavo
