// What WebKitGTK would do for a page by itself and the shell does not let
// it: save downloads, print, grant permissions, offer context-menu items that
// load or save, and take drops on the program's own interface.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Connects the limits to a new web view; `app_interface` as in
// WebViewOptions.
void limit_web_view(WebKitWebView* view, bool app_interface);

// Every download a profile's web views start is cancelled before it has a
// file to write to.
void refuse_downloads(WebKitWebContext* context);

// True when the engine would save the response rather than show it; the
// caller then ignores the response, and the page stays where it was.
bool is_download_response(WebKitResponsePolicyDecision* decision);

}  // namespace shell::gtk
