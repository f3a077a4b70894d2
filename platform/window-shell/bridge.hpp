// The page-side bridge (window.__SHELL__) that every page gets at document
// start, and the script that delivers an event to it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

std::string_view bridge_script();

// The script that hands one event to the page's listeners.
std::string dispatch_script(std::string_view event, const nlohmann::json& payload);

// Shell events that the core sends to every listening web view of a window.
inline constexpr std::string_view RESIZED_EVENT = "shell://resized";  // {width, height}
inline constexpr std::string_view FOCUS_EVENT = "shell://focus";      // bool

}  // namespace shell
