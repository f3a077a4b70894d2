/*
 * Passes what the content web view reports to the decision functions and carries out their answers
 * on the app. A navigation request is judged before it goes ahead and gets a yes or no; a load
 * event yields a set of steps or nothing. Neither hook keeps state of its own.
 */
#include "src/lib/content_hooks.hpp"

#include <string>

#include "platform/url/url.hpp"
#include "src/lib/navigation_policy.hpp"
#include "src/lib/page_load.hpp"
#include "src/lib/shell_state.hpp"
#include "src/lib/update_services.hpp"
#include "src/local/local_mode.hpp"

namespace tavo {

// The Local Mode port is read anew for each request, so a changed port counts from the next
// navigation on.
bool on_content_navigation(shell::App& app, const shell::NavigationRequest& request) {
  const auto url = url::parse(request.url);
  if (!url) return false;
  // LOCAL_PORT as Local Mode's state holds it (the process-wide one, unless
  // a test gave the state its own).
  const NavigationContext ctx{Hosts{}, local_mode(app).local_port->get()};
  const NavigationDecision decision =
      content_navigation(ctx, *url, NavigationTrigger{request.new_window, request.user_initiated});
  switch (decision.kind) {
    case NavigationDecision::Kind::Allow:
      return true;
    case NavigationDecision::Kind::OpenExternally: {
      // The opener takes only http, https and mailto, as one argument.
      const auto target = url::parse(decision.url);
      if (target && is_external_scheme(target->scheme())) (void)app.opener().open_url(decision.url);
      return false;
    }
    case NavigationDecision::Kind::Deny:
      return false;
  }
  return false;
}

void on_content_load(shell::App& app, const shell::PageLoadEvent& event) {
  const auto state = event.state == shell::PageLoadState::Finished ? PageLoadState::Finished : PageLoadState::Started;
  const auto steps = on_content_page_load(Hosts{}, event.url, state);
  if (!steps) return;
  // Each target is looked up by itself and its outcome dropped, so a missing window or title bar
  // doesn't hold back the steps after it.
  if (auto window = app.window("main")) (void)window->set_title(std::string(steps->title));
  if (auto bar = app.webview(std::string(PAGE_EVENT_TARGET))) (void)bar->emit(std::string(PAGE_EVENT), steps->payload);
  if (steps->check_for_updates) update_services(app).check_for_updates(app, false);
}

}  // namespace tavo
