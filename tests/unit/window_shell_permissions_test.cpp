// The permission check over a table of callers.
#include <gtest/gtest.h>

#include "platform/window-shell/permissions.hpp"

namespace shell {
namespace {

// Builds a grant for embedded pages with no remote URLs. The window list comes first here, whereas
// the rows of Case name the web view first.
Grant local(std::vector<std::string> windows, std::vector<std::string> webviews) {
  return Grant{true, {}, std::move(windows), std::move(webviews)};
}

// Grants shaped like a program's: a content grant by window and web view, a
// title-bar grant by web view only, an overlay grant by window only, one
// remote grant, one deny, and glob labels.
ResolvedAcl sample_acl() {
  ResolvedAcl acl;
  auto& a = acl.allowed;
  // Either list is enough: the titlebar web view is admitted to get_mode because it sits in the
  // main window, although only content is listed.
  a["get_mode"] = {local({"main"}, {"content"})};
  a["overlay_stop"] = {local({"overlay"}, {})};
  a["apply_update"] = {local({}, {"titlebar"})};
  a["plugin:window|close"] = {local({}, {"titlebar"})};
  // One command may hold several grants, and a single matching one admits the caller.
  a["plugin:window|is_maximized"] = {local({"main"}, {"content"}), local({"overlay"}, {}), local({}, {"titlebar"})};
  a["preview_info"] = {local({"preview-*"}, {})};
  // The false flag marks a grant for remote pages, matched by URL pattern as well as by window. It
  // does not extend to embedded pages, so PAGE is refused for this command.
  a["remote_ping"] = {Grant{false, {"https://trusted.example/*"}, {"main"}, {}}};
  // A deny outranks a grant: sidecar-1 in the main window matches the grant for main above but is
  // still refused.
  acl.denied["get_mode"] = {local({}, {"sidecar-*"})};
  return acl;
}

constexpr const char* PAGE = "shell://app.localhost/index.html";

struct Case {
  const char* what;
  const char* command;
  const char* webview;
  const char* window;
  const char* frame_url;
  // False stands for a sub-frame, which is refused even when its URL, window and web view would
  // all match a grant.
  bool main_frame;
  bool admitted;
};

class CheckTable : public ::testing::TestWithParam<Case> {};

// Every refusal has the same text, whether the command is unknown, denied or called from the wrong
// page. The command is repeated exactly as sent, so a trailing blank or an empty name shows up in
// the message.
TEST_P(CheckTable, AdmitsOrRefusesWithTheAclText) {
  const Case& c = GetParam();
  auto acl = sample_acl();
  auto result = check_command(acl, CommandCaller{c.command, c.webview, c.window, c.frame_url, c.main_frame});
  if (c.admitted) {
    EXPECT_TRUE(result.ok()) << c.what << ": " << (result ? "" : result.error().message);
  } else {
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().message, std::string("Command ") + c.command + " not allowed by ACL") << c.what;
  }
}

// Only the exact scheme and host count as the local origin: a port, a user name, a longer host or
// http makes the page remote. The path, query and fragment are free. Tests are named by index
// because a test name cannot hold the blanks in what; inserting a row renumbers those after it, so
// identify a failure by its text.
INSTANTIATE_TEST_SUITE_P(
    Callers, CheckTable,
    ::testing::Values(
        Case{"granted web view and window", "get_mode", "content", "main", PAGE, true, true},
        Case{"other web view of a granted window", "get_mode", "titlebar", "main", PAGE, true, true},
        Case{"web view grant in any window", "apply_update", "titlebar", "other", PAGE, true, true},
        Case{"window grant for any web view", "overlay_stop", "overlay", "overlay", PAGE, true, true},
        Case{"not granted to this web view", "plugin:window|close", "content", "main", PAGE, true, false},
        Case{"granted module command", "plugin:window|close", "titlebar", "main", PAGE, true, true},
        Case{"overlay asks for another page's command", "get_mode", "overlay", "overlay", PAGE, true, false},
        Case{"preview window has nothing", "get_mode", "preview", "preview-1", PAGE, true, false},
        Case{"key case differs", "Get_mode", "content", "main", PAGE, true, false},
        Case{"camel-case key", "getMode", "content", "main", PAGE, true, false},
        Case{"key with a trailing blank", "get_mode ", "content", "main", PAGE, true, false},
        Case{"unknown key", "plugin:dialog|message", "content", "main", PAGE, true, false},
        Case{"empty key", "", "content", "main", PAGE, true, false},
        Case{"sub-frame of an embedded page", "get_mode", "content", "main", PAGE, false, false},
        Case{"hosted web application", "get_mode", "content", "main", "https://app.example/#/c/1", true, false},
        Case{"loopback page", "get_mode", "content", "main", "http://127.0.0.1:4000/", true, false},
        Case{"look-alike host", "get_mode", "content", "main", "shell://app.localhost.evil.example/", true, false},
        Case{"origin with a port", "get_mode", "content", "main", "shell://app.localhost:8080/index.html", true,
             false},
        Case{"origin with credentials", "get_mode", "content", "main", "shell://user@app.localhost/", true, false},
        Case{"same host over http", "get_mode", "content", "main", "http://app.localhost/index.html", true, false},
        Case{"not a URL", "get_mode", "content", "main", "index.html", true, false},
        Case{"any path on the origin", "get_mode", "content", "main", "shell://app.localhost/x/y?q#f", true, true},
        Case{"denied for this web view", "get_mode", "sidecar-1", "main", PAGE, true, false},
        Case{"glob window label", "preview_info", "preview", "preview-7", PAGE, true, true},
        Case{"glob needs its prefix", "preview_info", "preview", "preview", PAGE, true, false},
        Case{"remote grant from its URL", "remote_ping", "content", "main", "https://trusted.example/page", true,
             true},
        Case{"remote grant, other host", "remote_ping", "content", "main", "https://trusted.example.evil/", true,
             false},
        Case{"remote grant does not admit local pages", "remote_ping", "content", "main", PAGE, true, false},
        Case{"local grant does not admit remote pages", "plugin:window|is_maximized", "content", "main",
             "https://trusted.example/page", true, false}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

// The pattern must cover the whole text, so "main" matches neither "main2" nor "mai". A star may
// stand for nothing, while a question mark needs exactly one character. A bracket that is never
// closed is an ordinary character.
TEST(GlobMatch, Patterns) {
  struct G {
    const char* pattern;
    const char* text;
    bool match;
  };
  // For "a*b*c" and "aXXbYYc" the stars take "XX" and "YY" and the final c matches. Without that c
  // the text ends too early and the match fails.
  for (const G& g : std::vector<G>{
           {"main", "main", true},
           {"main", "main2", false},
           {"main", "mai", false},
           {"*", "", true},
           {"preview-*", "preview-12", true},
           {"preview-*", "preview", false},
           {"*-dock", "sidecar-dock", true},
           {"a*b*c", "aXXbYYc", true},
           {"a*b*c", "aXXbYY", false},
           {"win?", "win1", true},
           {"win?", "win", false},
           {"[ab]x", "bx", true},
           {"[ab]x", "cx", false},
           {"[a-c]1", "b1", true},
           {"[!a]1", "a1", false},
           {"[!a]1", "z1", true},
           {"[open", "[open", true},
       }) {
    EXPECT_EQ(glob_match(g.pattern, g.text), g.match) << g.pattern << " vs " << g.text;
  }
}

}  // namespace
}  // namespace shell
