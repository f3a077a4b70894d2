#include <future>

#include "platform/url/url.hpp"
#include "src/updates/feed_cookie.hpp"

namespace updates {

bool endpoints_on_service_host(shell::App& app, std::string_view service_host) {
  const auto& services = app.config().services;
  auto entry = services.find("updater");
  return endpoints_on_service_host(entry == services.end() ? nullptr : &entry->second, service_host);
}

std::optional<std::string> cookie_header(shell::App& app, std::string_view service_host) {
  std::string root = "https://" + std::string(service_host) + "/";
  if (!url::parse(root)) return std::nullopt;
  auto read = [&app, root]() -> std::optional<std::vector<shell::Cookie>> {
    auto main = app.window("main");
    auto content = main ? main->webview("content") : std::nullopt;
    if (!content) return std::nullopt;
    auto found = content->cookies_for_url(root);
    if (!found) return std::nullopt;
    return std::move(*found);
  };
  std::optional<std::vector<shell::Cookie>> found;
  if (app.is_main_thread()) {
    found = read();
  } else {
    // Web views belong to the main thread; a loop that has ended gives none.
    try {
      found = app.post_to_main(read).get();
    } catch (const std::future_error&) {
    }
  }
  if (!found) return std::nullopt;
  return feed_cookie_value(*found);
}

}  // namespace updates
