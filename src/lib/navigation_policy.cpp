/*
 * Sorts a URL into allow, open externally or deny through a chain of tests where the first match
 * decides. navigation_filter tries the two sign-in pages, then the allow-list, then the external
 * schemes; content_navigation takes that decision and tightens it for new windows. exact_hosts and
 * trusted_domains feed both the allow-list and content_frame_policy, so a host added to them may
 * be navigated to and framed alike. Nothing is kept between calls: the answer depends on the
 * hosts, port and URL passed in.
 */
#include "src/lib/navigation_policy.hpp"

#include <algorithm>
#include <array>

#include "platform/window-shell/embedded_origin.hpp"
#include "src/lib/text.hpp"

namespace tavo {

namespace {

// Sign-in providers the hosted application sends the user through.
constexpr std::array<std::string_view, 8> PROVIDER_HOSTS = {
    "github.com",           "api.github.com",       "discord.com",          "discordapp.com",
    "accounts.google.com",  "myaccount.google.com", "accounts.youtube.com", "oauth2.googleapis.com",
};
// The hosted database service's two domains, then Google's and its static content's.
constexpr std::array<std::string_view, 4> PROVIDER_DOMAINS = {
    "supabase.co", "supabase.com", "google.com", "gstatic.com"};

constexpr std::string_view OAUTH_LAUNCH_PREFIX = "/api/auth/oauth/launch/";
constexpr std::size_t OAUTH_ID_MIN = 20;
constexpr std::size_t OAUTH_ID_MAX = 64;
constexpr std::string_view HANDOFF_PATH = "/auth/handoff/browser";
constexpr std::size_t HANDOFF_CODE_CHARS = 8;
// The eight characters plus one hyphen.
constexpr std::size_t HANDOFF_CODE_MAX_BYTES = 9;
constexpr std::string_view LOOPBACK = "127.0.0.1";

template <class Pred>
bool has_char_outside(std::string_view text, Pred allowed) {
  // Bytes of a non-ASCII character are all >= 0x80 and never allowed.
  return std::any_of(text.begin(), text.end(), [&](char c) { return !allowed(c); });
}

bool is_service_page(const Hosts& hosts, const url::Url& url) {
  return url.scheme() == "https" && url.host_kind() != url::HostKind::None &&
         url.hostname() == hosts.service_host;
}

}  // namespace

std::vector<std::string> exact_hosts(const Hosts& hosts) {
  std::vector<std::string> out{hosts.service_host};
  out.insert(out.end(), PROVIDER_HOSTS.begin(), PROVIDER_HOSTS.end());
  return out;
}

// PROVIDER_DOMAINS is read by position, with maker_domain in the middle, so a change to that array
// must be carried over here.
std::vector<std::string> trusted_domains(const Hosts& hosts) {
  std::vector<std::string> out{hosts.gateway_domain};
  out.emplace_back(PROVIDER_DOMAINS[0]);
  out.emplace_back(PROVIDER_DOMAINS[1]);
  out.push_back(hosts.maker_domain);
  out.emplace_back(PROVIDER_DOMAINS[2]);
  out.emplace_back(PROVIDER_DOMAINS[3]);
  return out;
}

bool has_non_id_char(std::string_view text) {
  return has_char_outside(text, [](char c) { return text::is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool has_non_alnum_char(std::string_view text) {
  return has_char_outside(text, [](char c) { return text::is_ascii_alnum(c); });
}

bool has_non_code_char(std::string_view text) {
  return has_char_outside(text, [](char c) { return text::is_ascii_alnum(c) || c == '-'; });
}

// The comparison is exact, so the scheme must already be in lower case.
bool is_external_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool is_navigation_allowed(const NavigationContext& ctx, const url::Url& url) {
  const std::string& scheme = url.scheme();
  // Tested before the host, because a page such as about:blank has none and would be refused by
  // the next line.
  if (scheme == "about") return true;
  if (url.host_kind() == url::HostKind::None) return false;
  const std::string host = url.hostname();
  // Only the embedded origin itself: its host name resolves to the loopback
  // address, so over http or https it would reach any local server.
  if (scheme == shell::EMBEDDED_SCHEME) return host == shell::EMBEDDED_HOST && !url.port_number();
  if (scheme == "http") return host == LOOPBACK && ctx.local_port && url.port_number() == ctx.local_port;
  if (scheme == "https") {
    const auto exact = exact_hosts(ctx.hosts);
    // Whole names only: github.com in the list does not admit a host below it, which is why
    // api.github.com has its own entry. Hosts below a name are the business of trusted_domains.
    if (std::find(exact.begin(), exact.end(), host) != exact.end()) return true;
    const auto domains = trusted_domains(ctx.hosts);
    return std::any_of(domains.begin(), domains.end(),
                       [&](const std::string& d) { return is_below_domain(host, d); });
  }
  return false;
}

std::optional<std::string> oauth_launch_url(const Hosts& hosts, const url::Url& url) {
  // The URL is handed on as it stands, so one carrying a query or fragment does not count as a
  // launch page.
  if (!is_service_page(hosts, url) || url.query() || url.fragment()) return std::nullopt;
  const std::string path = url.pathname();
  if (!std::string_view(path).starts_with(OAUTH_LAUNCH_PREFIX)) return std::nullopt;
  const std::string_view id = std::string_view(path).substr(OAUTH_LAUNCH_PREFIX.size());
  // Both limits are inclusive: ids of 20 and 64 characters pass, 19 and 65 do not. A further slash
  // in the path lands in the id and fails the character test.
  if (id.size() < OAUTH_ID_MIN || id.size() > OAUTH_ID_MAX || has_non_id_char(id)) return std::nullopt;
  return url.href();
}

std::optional<std::pair<std::string, std::string>> find_code_param(std::string_view query) {
  for (auto& pair : url::parse_form_urlencoded(query))
    if (pair.first == "code") return std::move(pair);
  return std::nullopt;
}

std::optional<std::string> browser_handoff_url(const Hosts& hosts, const url::Url& url) {
  if (!is_service_page(hosts, url) || url.pathname() != HANDOFF_PATH) return std::nullopt;
  // A missing query is read as empty text, which holds no code and ends in nullopt below.
  const auto code = find_code_param(url.query().value_or(std::string()));
  if (!code) return std::nullopt;
  const std::string& value = code->second;
  std::string chars;
  // Hyphens are dropped wherever they stand, so the count below sees the code's own characters:
  // "ABCD-1234" and "ABCD1234" both leave "ABCD1234".
  std::copy_if(value.begin(), value.end(), std::back_inserter(chars), [](char c) { return c != '-'; });
  if (chars.size() != HANDOFF_CODE_CHARS || has_non_alnum_char(chars)) return std::nullopt;
  // Limits the hyphens to one: "AB-CD-1234" also leaves eight characters but is 10 bytes long,
  // over the maximum of 9.
  if (value.size() > HANDOFF_CODE_MAX_BYTES || has_non_code_char(value)) return std::nullopt;
  // Built from the checked characters alone, with the hyphen put back after the fourth, so
  // "ABCD1234" ends as "ABCD-1234". Other query parameters are not carried over.
  return "https://" + hosts.service_host + "/#/auth/handoff/" + chars.substr(0, 4) + "-" + chars.substr(4);
}

namespace {

// The first two steps: the sign-in pages the system's browser shows instead.
std::optional<std::string> sign_in_handoff(const Hosts& hosts, const url::Url& url) {
  if (auto handoff = browser_handoff_url(hosts, url)) return handoff;
  return oauth_launch_url(hosts, url);
}

}  // namespace

NavigationDecision navigation_filter(const NavigationContext& ctx, const url::Url& url) {
  // Must come before the allow-list: service_host is on it, so the sign-in pages would otherwise
  // load in the content surface.
  if (auto handoff = sign_in_handoff(ctx.hosts, url)) return NavigationDecision::open_externally(std::move(*handoff));
  if (is_navigation_allowed(ctx, url)) return NavigationDecision::allow();
  // Reached by links the allow-list refused, such as an https page on an unlisted host or a mailto
  // address. Other schemes fall through to the refusal.
  if (is_external_scheme(url.scheme())) return NavigationDecision::open_externally(url.href());
  return NavigationDecision::deny();
}

NavigationDecision navigation_filter(const NavigationContext& ctx, std::string_view text) {
  const auto url = url::parse(text);
  if (!url) return NavigationDecision::deny();
  return navigation_filter(ctx, *url);
}

NavigationDecision content_navigation(const NavigationContext& ctx, const url::Url& url, NavigationTrigger trigger) {
  NavigationDecision decision = navigation_filter(ctx, url);
  // The sign-in test is repeated because the decision alone cannot tell a hand-off, which needs no
  // user action, from an ordinary outside link, which does in a new window.
  if (!trigger.new_window || sign_in_handoff(ctx.hosts, url)) return decision;
  // A page may not pop up the browser by opening windows on its own.
  if (!trigger.user_initiated) return NavigationDecision::deny();
  if (decision.kind != NavigationDecision::Kind::Allow) return decision;
  // An allowed URL still gets no window of its own: a web page goes to the browser, while an about
  // or embedded page, which the opener does not take, is refused.
  const bool web = url.scheme() == "http" || url.scheme() == "https";
  return web ? NavigationDecision::open_externally(url.href()) : NavigationDecision::deny();
}

std::string content_frame_policy(const Hosts& hosts) {
  // Any port, as the allow-list; a domain's entry matches the hosts below it only.
  std::string policy = "frame-src 'self'";
  for (const auto& host : exact_hosts(hosts)) policy += " https://" + host + ":*";
  for (const auto& domain : trusted_domains(hosts)) policy += " https://*." + domain + ":*";
  return policy;
}

}  // namespace tavo
