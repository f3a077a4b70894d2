/*
 * Derives the title, event payload and update-check flag of a finished load from the URL's host
 * alone.
 */
#include "src/lib/page_load.hpp"

namespace tavo {

bool is_signing_in(const Hosts& hosts, const url::Url& url) {
  return url.host_kind() != url::HostKind::None && is_below_domain(url.hostname(), hosts.gateway_domain);
}

std::optional<PageLoadSteps> on_content_page_load(const Hosts& hosts, const url::Url& url, PageLoadState state) {
  if (state != PageLoadState::Finished) return std::nullopt;
  const bool signing_in = is_signing_in(hosts, url);
  PageLoadSteps steps;
  steps.title = signing_in ? SIGN_IN_TITLE : MAIN_TITLE;
  steps.payload = nlohmann::json::object({{"signingIn", signing_in}});
  // An exact match, unlike the gateway test: a host below service_host asks for no check.
  steps.check_for_updates = url.host_kind() != url::HostKind::None && url.hostname() == hosts.service_host;
  return steps;
}

std::optional<PageLoadSteps> on_content_page_load(const Hosts& hosts, std::string_view text, PageLoadState state) {
  const auto url = url::parse(text);
  // The default Url stands in for unparsable text, giving the main title and signingIn false.
  return on_content_page_load(hosts, url ? *url : url::Url(), state);
}

}  // namespace tavo
