// What carrying out a parsed deep link means: the hash route of its kind, the
// script that sets it in the content surface, and the texts of the two dialogs.
//
// The glue on the window shell (handle_deep_link, main thread):
//   plan_deep_link(link) gives a DeepLinkRefusal: show a non-blocking warning
//     dialog titled REFUSAL_TITLE with its message, not tied to a window, and
//     return without waiting.
//   gives a DeepLinkConfirmation: ask a blocking information question titled
//     CONFIRM_TITLE with its message and the buttons CONTINUE_LABEL and
//     CANCEL_LABEL, without a default button and with the focus on Cancel.
//     Any answer but Continue: return, nothing shown. On
//     Continue: show_main_window, then, when web view "content" exists,
//     evaluate the script in it, its outcome ignored.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "src/lib/deep_link.hpp"

namespace tavo {

inline constexpr std::string_view REFUSAL_TITLE = "Tavo link refused";
inline constexpr std::string_view CONFIRM_TITLE = "Open Tavo link?";
inline constexpr std::string_view CONFIRM_NOTICE =
    "Tavo will not act on this link until you confirm. Imports keep triggers, cloud and paid models off.";
inline constexpr std::string_view CONTINUE_LABEL = "Continue";
inline constexpr std::string_view CANCEL_LABEL = "Cancel";

// Bytes other than A-Z a-z 0-9 - . _ become "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view text);

// "#/c/{id}", "#/projects/{id}", "#/import?path={encoded}", "#/settings?pair={code}".
std::string deep_link_route(const DeepLink& link);

// "window.location.hash = " and the route as a JSON string ("#/" when the
// route cannot be written as JSON).
std::string route_script(std::string_view route);

// The label, two line feeds and CONFIRM_NOTICE.
std::string confirmation_message(const DeepLink& link);

struct DeepLinkRefusal {
  std::string message;
};
struct DeepLinkConfirmation {
  DeepLink link;
  std::string message;
  std::string script;
};
using DeepLinkPlan = std::variant<DeepLinkRefusal, DeepLinkConfirmation>;

DeepLinkPlan plan_deep_link(std::string_view link);

}  // namespace tavo
