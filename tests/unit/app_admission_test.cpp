// Which page may call what, through the window shell's check against Tavo's
// resolved grants; and the policy text the pages are served under.
#include <gtest/gtest.h>

#include "platform/window-shell/embedded_origin.hpp"
#include "platform/window-shell/permissions.hpp"
#include "src/lib/app_context.hpp"
#include "src/lib/context_data.hpp"

namespace {

struct Call {
  const char* command;
  const char* webview;
  const char* window;
  std::string url;
  bool admitted;
};

const std::string FIRST_RUN = shell::embedded_url("index.html");
const std::string TITLEBAR = shell::embedded_url("titlebar.html");
const std::string OVERLAY = shell::embedded_url("overlay.html");
const std::string SERVICE = "https://app.tavo.example/";
const std::string LOCAL_APP = "http://127.0.0.1:4100/?local=t";

TEST(Admission, PagesCallExactlyWhatTheirGrantsName) {
  const auto acl = tavo::build_context({}).config.acl;
  const std::vector<Call> calls{
      // the first-run page in the content surface
      {"start_local", "content", "main", FIRST_RUN, true},
      {"get_mode", "content", "main", FIRST_RUN, true},
      {"plugin:event|listen", "content", "main", FIRST_RUN, true},
      {"content_action", "content", "main", FIRST_RUN, false},
      {"plugin:window|close", "content", "main", FIRST_RUN, false},
      {"overlay_stop", "content", "main", FIRST_RUN, false},
      // the title bar, also through the grant to window "main"
      {"plugin:window|close", "titlebar", "main", TITLEBAR, true},
      {"plugin:window|start_dragging", "titlebar", "main", TITLEBAR, true},
      {"apply_update", "titlebar", "main", TITLEBAR, true},
      {"start_local", "titlebar", "main", TITLEBAR, true},
      {"shell_info", "titlebar", "main", TITLEBAR, true},
      {"overlay_stop", "titlebar", "main", TITLEBAR, false},
      // the overlay window
      {"overlay_stop", "overlay", "overlay", OVERLAY, true},
      {"plugin:window|is_maximized", "overlay", "overlay", OVERLAY, true},
      {"get_mode", "overlay", "overlay", OVERLAY, false},
      {"plugin:window|close", "overlay", "overlay", OVERLAY, false},
      // another web view of "main" (the sidecar dock) on an embedded page, then on its own page
      {"get_mode", "sidecar-dock", "main", FIRST_RUN, true},
      {"apply_update", "sidecar-dock", "main", FIRST_RUN, false},
      {"get_mode", "sidecar-dock", "main", "https://example.com/", false},
      // remote pages in granted places
      {"get_mode", "content", "main", SERVICE, false},
      {"start_local", "content", "main", LOCAL_APP, false},
      {"plugin:window|close", "titlebar", "main", SERVICE, false},
      {"plugin:event|listen", "content", "main", "http://app.localhost/index.html", false},
      // a preview window, even on an embedded page
      {"get_mode", "preview-0123456789abcdef0123456789abcdef", "preview-0123456789abcdef0123456789abcdef", FIRST_RUN,
       false},
      // services no page is granted; a window command outside the sets; an unknown name
      {"plugin:dialog|message", "titlebar", "main", TITLEBAR, false},
      {"plugin:autostart|enable", "content", "main", FIRST_RUN, false},
      {"plugin:opener|open_url", "content", "main", FIRST_RUN, false},
      {"plugin:window|set_title", "titlebar", "main", TITLEBAR, false},
      {"no_such_command", "content", "main", FIRST_RUN, false},
  };
  for (const auto& c : calls) {
    const auto result = shell::check_command(acl, shell::CommandCaller{c.command, c.webview, c.window, c.url, true});
    const std::string where = std::string(c.command) + " from " + c.webview + " in " + c.window + " at " + c.url;
    if (c.admitted) {
      EXPECT_TRUE(result.ok()) << where;
    } else {
      ASSERT_FALSE(result.ok()) << where;
      EXPECT_EQ(result.error().message, "Command " + std::string(c.command) + " not allowed by ACL") << where;
    }
  }
}

TEST(ContentSecurityPolicy, TextForSampleHosts) {
  const auto ctx = tavo::make_context(tavo::CONTEXT_DATA, {"chat.maker.test", "gw.maker.test", "maker.test", "a2V5"}, {});
  EXPECT_EQ(shell::serialize_csp(ctx.config.csp),
            "default-src 'self'; script-src 'self'; connect-src 'self' https://chat.maker.test https://*.gw.maker.test; "
            "img-src 'self' data:; style-src 'self' 'unsafe-inline'");
}

}  // namespace
