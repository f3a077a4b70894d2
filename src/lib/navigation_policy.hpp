// Where the content surface may go. Every navigation of web view "content"
// gets a NavigationDecision: load it, hand it to the system's browser or mail
// client instead, or refuse it. content_navigation adds how the engine came to
// ask: a new window (window.open, target=_blank) leaves Tavo only for a
// user's action, while the sign-in hand-off and other outside links do
// however the page started them. A window is never opened inside Tavo.
//
// The glue on the window shell, for "content" only: Allow lets the navigation
// go ahead; OpenExternally passes url to the opener as one argument, with no
// shell, and refuses the navigation whatever the opener reports; Deny refuses
// and opens nothing. A URL the window shell cannot parse is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url/url.hpp"
#include "src/lib/hosts.hpp"

namespace tavo {

struct NavigationContext {
  Hosts hosts;
  std::optional<std::uint16_t> local_port;  // LOCAL_PORT once a local backend runs
};

struct NavigationDecision {
  enum class Kind { Allow, OpenExternally, Deny };
  Kind kind = Kind::Deny;
  std::string url;  // what to open, for OpenExternally

  static NavigationDecision allow() { return {Kind::Allow, {}}; }
  static NavigationDecision open_externally(std::string url) { return {Kind::OpenExternally, std::move(url)}; }
  static NavigationDecision deny() { return {Kind::Deny, {}}; }
  bool operator==(const NavigationDecision&) const = default;
};

// First match: browser hand-off, OAuth launch, allow-list, outside http/https/
// mailto link, else refused.
NavigationDecision navigation_filter(const NavigationContext& ctx, const url::Url& url);
// The same for a URL as text; one that does not parse is refused.
NavigationDecision navigation_filter(const NavigationContext& ctx, std::string_view url);

// How the engine came to ask about a navigation.
struct NavigationTrigger {
  bool new_window = false;      // window.open or a target=_blank link
  bool user_initiated = false;  // a click or key press led to it
};

// What the content surface does. The browser hand-off, the OAuth launch and
// other outside links go to the opener whatever started them: pages start
// them by script, redirect, form or meta refresh. A new window for an http or
// https URL goes to the opener only for a user's action; else it is refused.
NavigationDecision content_navigation(const NavigationContext& ctx, const url::Url& url, NavigationTrigger trigger);

// The frames the content surface's pages may load, as a Content-Security-
// Policy the web view adds to every page: the allow-list's https hosts and
// the page's own origin. The engine asks the navigation hook about a frame's
// load exactly as about the page's own, so a frame the allow-list refuses
// must be stopped before that question, or a page's hidden frames would
// start the system's browser.
std::string content_frame_policy(const Hosts& hosts);

bool is_navigation_allowed(const NavigationContext& ctx, const url::Url& url);

// The service's OAuth launch page, to open unchanged in the system's browser.
std::optional<std::string> oauth_launch_url(const Hosts& hosts, const url::Url& url);
// The service's browser hand-off page, rewritten to its "/#/auth/handoff/" route.
std::optional<std::string> browser_handoff_url(const Hosts& hosts, const url::Url& url);

// The first pair of a form-encoded query whose decoded name is exactly "code".
std::optional<std::pair<std::string, std::string>> find_code_param(std::string_view query);

// True when text holds a character outside, respectively: ASCII letters,
// digits, "-" and "_"; ASCII letters and digits; ASCII letters, digits and "-".
// Any non-ASCII character is outside; the empty text gives false.
bool has_non_id_char(std::string_view text);
bool has_non_alnum_char(std::string_view text);
bool has_non_code_char(std::string_view text);

// Schemes the opener may be handed: http, https and mailto. The opener glue
// checks this again before it starts anything.
bool is_external_scheme(std::string_view scheme);

// The exact https hosts and the six https domains of the allow-list. The
// embedded origin's host is not among them: it names the loopback address.
std::vector<std::string> exact_hosts(const Hosts& hosts);
std::vector<std::string> trusted_domains(const Hosts& hosts);

}  // namespace tavo
