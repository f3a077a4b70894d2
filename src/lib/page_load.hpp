// What the shell does when a page has finished loading in the content
// surface: the main window's title, the "tavo://page" event to the title bar,
// and whether to ask for an automatic update check.
//
// The glue (on_content_page_load, main thread, content web view only): for a
// result, set window "main"'s title when that window exists, emit
// PAGE_EVENT with payload to the web view PAGE_EVENT_TARGET, then, when
// check_for_updates is set, call check_for_updates(app, false); in that
// order, each failure ignored.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/url/url.hpp"
#include "src/lib/hosts.hpp"

namespace tavo {

enum class PageLoadState { Started, Finished };

inline constexpr std::string_view PAGE_EVENT = "tavo://page";
inline constexpr std::string_view PAGE_EVENT_TARGET = "titlebar";
inline constexpr std::string_view MAIN_TITLE = "Tavo";
inline constexpr std::string_view SIGN_IN_TITLE = "Tavo \xE2\x80\x94 sign in";

struct PageLoadSteps {
  std::string_view title;
  nlohmann::json payload;  // {"signingIn": bool}
  bool check_for_updates = false;
};

// A host below the access gateway domain.
bool is_signing_in(const Hosts& hosts, const url::Url& url);

// Nothing for a load that has only started.
std::optional<PageLoadSteps> on_content_page_load(const Hosts& hosts, const url::Url& url, PageLoadState state);
// The same for the URL as text; one that does not parse counts as a page
// without a host.
std::optional<PageLoadSteps> on_content_page_load(const Hosts& hosts, std::string_view url, PageLoadState state);

}  // namespace tavo
