#include "src/updates/feed_cookie.hpp"

#include "platform/url/url.hpp"

namespace updates {

std::vector<std::string> cookie_pairs(const std::vector<shell::Cookie>& cookies) {
  std::vector<std::string> pairs;
  pairs.reserve(cookies.size());
  for (const auto& cookie : cookies) pairs.push_back(cookie.name + "=" + cookie.value);
  return pairs;
}

std::optional<std::string> feed_cookie_value(const std::vector<shell::Cookie>& cookies) {
  bool gated = false;
  for (const auto& cookie : cookies) gated = gated || cookie.name == GATEWAY_COOKIE;
  if (!gated) return std::nullopt;
  std::string header;
  for (const auto& pair : cookie_pairs(cookies)) {
    if (!header.empty()) header += "; ";
    header += pair;
  }
  return header;
}

bool endpoints_on_service_host(const nlohmann::json* updater_settings, std::string_view service_host) {
  if (!updater_settings || !updater_settings->is_object()) return false;
  auto endpoints = updater_settings->find("endpoints");
  if (endpoints == updater_settings->end() || !endpoints->is_array() || endpoints->empty()) return false;
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return false;
    auto parsed = url::parse(endpoint.get_ref<const std::string&>());
    if (!parsed || parsed->hostname() != service_host) return false;
  }
  return true;
}

}  // namespace updates
