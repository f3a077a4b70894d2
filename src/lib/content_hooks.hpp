// The content surface's two hooks on the window shell: they act on the
// decisions of the navigation policy and of the page-load hook.
#pragma once

#include "platform/window-shell/app.hpp"

namespace tavo {

// Allow: true. Open externally: hands the URL to the opener and refuses the
// navigation. Deny, or a URL that does not parse: refuses.
bool on_content_navigation(shell::App& app, const shell::NavigationRequest& request);

// A finished load sets window "main"'s title, tells the title bar whether
// the user is signing in, and on the service host asks for an automatic
// update check.
void on_content_load(shell::App& app, const shell::PageLoadEvent& event);

}  // namespace tavo
