// Which cookies go with the update feed request: the content surface's
// cookies for the service root, only when the access gateway's cookie is
// among them, and only when every feed endpoint is on the service host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/window-shell/app.hpp"

namespace updates {

inline constexpr std::string_view GATEWAY_COOKIE = "CF_Authorization";

// "name=value" per cookie, in the given order, nothing quoted or escaped.
std::vector<std::string> cookie_pairs(const std::vector<shell::Cookie>& cookies);

// The "Cookie" header value for these cookies: all of them joined with "; ",
// or nothing when none is named exactly GATEWAY_COOKIE.
std::optional<std::string> feed_cookie_value(const std::vector<shell::Cookie>& cookies);

// Whether the updater settings' "endpoints" is a non-empty array of URLs
// whose hosts all equal `service_host`. Anything malformed gives false.
bool endpoints_on_service_host(const nlohmann::json* updater_settings, std::string_view service_host);
// The same for the application's "updater" settings.
bool endpoints_on_service_host(shell::App& app, std::string_view service_host);

// The header value from the "content" web view's cookies for the service
// root; nothing on any failure or without the gateway's cookie. Any thread.
std::optional<std::string> cookie_header(shell::App& app, std::string_view service_host);

}  // namespace updates
