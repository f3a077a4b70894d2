/*
 * Pins down, mostly through tables of inputs and expected results, how the shell treats addresses
 * and title-bar actions. A URL string goes through navigation_filter, which answers allow, deny or
 * open externally; content_navigation takes an already parsed URL and also weighs whether a new
 * window was asked for and whether the user asked. Smaller tests cover the character checks and
 * query lookup that suit the launch and hand-off addresses, then the steps taken on page load and
 * the script behind a title-bar action. The functions are called directly with values and their
 * results compared, so no window or network is involved, and the tests share nothing but constants
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "src/lib/content_action.hpp"
#include "src/lib/navigation_policy.hpp"
#include "src/lib/page_load.hpp"

namespace {

using tavo::NavigationContext;
using tavo::NavigationDecision;

// The URL strings below spell 5173 out, so a new value here has to be carried into them as well.
constexpr std::uint16_t PORT = 5173;

// One row of the URL table: the input, the local port in force and the complete decision expected,
// including the address to open.
struct NavCase {
  std::string url;
  std::optional<std::uint16_t> local_port;
  NavigationDecision decision;
};

// googletest finds this operator through the namespace of NavCase and prints a failing parameter
// with it instead of a dump of its bytes.
std::ostream& operator<<(std::ostream& os, const NavCase& c) {
  return os << "url: " << c.url << (c.local_port ? " LOCAL_PORT set" : "");
}

// The port comes last and defaults to empty, so a row names it just when the loopback rule
// matters.
NavCase allowed(std::string url, std::optional<std::uint16_t> port = std::nullopt) {
  return {std::move(url), port, NavigationDecision::allow()};
}
// Takes the address to open separately, for rows where it differs from the input. Rows with a port
// need this form too, even if both strings are equal, because the one-argument overload has no
// port.
NavCase outside(std::string url, std::string opened, std::optional<std::uint16_t> port = std::nullopt) {
  return {std::move(url), port, NavigationDecision::open_externally(std::move(opened))};
}
// An outside link handed on as the parser serialised it.
NavCase outside(std::string url) {
  // The copy must be made before url is moved from: function arguments have no fixed evaluation
  // order, so passing std::move(url) and url in one call could read an emptied string.
  std::string same = url;
  return outside(std::move(url), std::move(same));
}
// A denied row has no port; the schemes and malformed addresses listed as refused are tested
// without a local server.
NavCase refused(std::string url) { return {std::move(url), std::nullopt, NavigationDecision::deny()}; }

// Ends in a slash so that rows can append the id directly. Lengths are tested on both sides of the
// range: 19 characters stay in the window and 20 go outside, 32 + 2 + 30 = 64 go outside and 65
// stay. An address that misses the launch pattern isn't refused; it falls back to the rule for its
// host, which allows it.
const std::string LAUNCH = "https://app.tavo.example/api/auth/oauth/launch/";
// Has no trailing slash, and the path must match exactly: with "/?code=ABCD1234" appended the
// address is an ordinary allowed page.
const std::string HANDOFF = "https://app.tavo.example/auth/handoff/browser";
// The expected result of several spellings of one code. ABCD1234, AB-CD1234, ABCD1234- and
// AB%2DCD1234 all lose their hyphen, if any, and get one back after the fourth character. Letter
// case is kept, so abcd-1234 has its own expected address. User info, port, other parameters and
// the fragment of the input don't appear in it.
const std::string HANDED_OFF = "https://app.tavo.example/#/auth/handoff/ABCD-1234";

// Carries no state of its own; it exists to bind the test body to the NavCase parameter.
class NavigationFilter : public testing::TestWithParam<NavCase> {};

// Runs once for each row of the Urls table below, so one wrong row fails by itself and the others
// are still checked.
TEST_P(NavigationFilter, Decides) {
  const NavCase& c = GetParam();
  // Default-constructed Hosts supply the tavo.example names that the table is written against.
  const NavigationContext ctx{tavo::Hosts{}, c.local_port};
  const NavigationDecision got = tavo::navigation_filter(ctx, c.url);
  // Cast to int so that a mismatch is reported as two numbers.
  EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.decision.kind));
  // Compared for allow and deny as well, so those decisions must carry the same url value as the
  // ones their factory functions build.
  EXPECT_EQ(got.url, c.decision.url);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, NavigationFilter,
    testing::Values(
        // the embedded origin itself and about:; its host over http or https
        // names the loopback address and is an outside link
        allowed("shell://app.localhost/index.html"), allowed("shell://app.localhost/titlebar.html?x#y"),
        allowed("about:blank"), allowed("about:srcdoc"), outside("http://app.localhost:8080/index.html"),
        outside("http://app.localhost/", "http://app.localhost/", PORT), outside("https://app.localhost/"),
        outside("https://x.app.localhost/"), refused("shell://evil.example/index.html"),
        refused("shell://app.localhost:8080/index.html"), refused("shell:index.html"), refused("shell:///index.html"),
        refused("shell://localhost/"),
        // loopback only on LOCAL_PORT
        allowed("http://127.0.0.1:5173/?local=t", PORT), allowed("http://0x7f.1:5173/", PORT),
        outside("http://127.0.0.1:5173/?local=t"), outside("http://127.0.0.1/", "http://127.0.0.1/", PORT),
        outside("http://127.0.0.1:5174/", "http://127.0.0.1:5174/", PORT),
        outside("http://localhost:5173/", "http://localhost:5173/", PORT),
        outside("https://127.0.0.1:5173/", "https://127.0.0.1:5173/", PORT),
        outside("http://[::1]:5173/", "http://[::1]:5173/", PORT),
        // the service host: https only; port and user info not looked at
        allowed("https://app.tavo.example/chat"), allowed("https://app.tavo.example:8443/x"),
        allowed("https://user:pw@app.tavo.example/"), outside("http://app.tavo.example/"),
        // every other exact host; no subdomain of them
        allowed("https://github.com/login"), allowed("https://api.github.com/"), allowed("https://discord.com/"),
        allowed("https://discordapp.com/"), allowed("https://accounts.google.com/o"),
        allowed("https://myaccount.google.com/"), allowed("https://accounts.youtube.com/"),
        allowed("https://oauth2.googleapis.com/token"), outside("https://gist.github.com/"),
        outside("https://www.youtube.com/"), outside("https://evil-github.com/"), outside("http://github.com/"),
        // a host below each domain; bare domains and look-alike suffixes go outside
        allowed("https://team.gateway.tavo.example/"), allowed("https://abc.supabase.co/"),
        allowed("https://abc.supabase.com/"), allowed("https://docs.tavo.example/"),
        allowed("https://mail.google.com/"), allowed("https://fonts.gstatic.com/"),
        allowed("https://a.b.supabase.co/"), outside("https://supabase.co/"), outside("https://google.com/"),
        outside("https://tavo.example/"), outside("https://gstatic.com/"), outside("https://evilgoogle.com/"),
        outside("https://eviltavo.example/"), outside("https://google.com.evil.example/"),
        // upper case and international hosts are compared in their parsed forms
        allowed("https://APP.Tavo.Example/x"), allowed("HTTPS://GitHub.COM/"),
        allowed("https://\xD0\x81XAMPLE.Google.com/", std::nullopt),
        outside("https://g\xD1\x96thub.com/", "https://xn--gthub-n2e.com/"),
        // user info, backslashes, tabs and newlines that hide a host
        outside("https://app.tavo.example@evil.example/"),
        outside("https://evil.example\\@app.tavo.example/", "https://evil.example/@app.tavo.example/"),
        allowed("https:\\\\app.tavo.example\\x"), allowed("https://app.tavo\t.exa\nmple/"),
        outside("https://evil\t.example/", "https://evil.example/"),
        outside(" https://evil.example/\n", "https://evil.example/"),
        // OAuth launch: 20 to 64 id characters, no query, no fragment
        allowed(LAUNCH + std::string(19, 'a')), outside(LAUNCH + std::string(20, 'a')),
        outside(LAUNCH + std::string(32, 'x') + "-_" + std::string(30, 'Z')), allowed(LAUNCH + std::string(65, 'a')),
        allowed(LAUNCH + std::string(20, 'a') + "?"), allowed(LAUNCH + std::string(20, 'a') + "#"),
        allowed(LAUNCH + "%41" + std::string(20, 'a')), allowed(LAUNCH + std::string(10, 'a') + "/" + std::string(10, 'b')),
        outside("https://u@app.tavo.example:444/api/auth/oauth/launch/" + std::string(20, 'a')),
        outside("http://app.tavo.example/api/auth/oauth/launch/" + std::string(20, 'a')),
        // browser hand-off: eight letters or digits with at most one "-"
        outside(HANDOFF + "?code=ABCD1234", HANDED_OFF), outside(HANDOFF + "?code=AB-CD1234", HANDED_OFF),
        outside(HANDOFF + "?code=ABCD1234-", HANDED_OFF), outside(HANDOFF + "?code=AB%2DCD1234", HANDED_OFF),
        outside(HANDOFF + "?code=abcd-1234", "https://app.tavo.example/#/auth/handoff/abcd-1234"),
        outside(HANDOFF + "?x=1&%63ode=ABCD1234&code=zz", HANDED_OFF),
        outside("https://u:p@app.tavo.example:8443/auth/handoff/browser?code=ABCD1234&next=/x#f", HANDED_OFF),
        allowed(HANDOFF + "?code=AB-CD-1234"), allowed(HANDOFF + "?code=ABCD_1234"),
        allowed(HANDOFF + "?code=ABCD+1234"), allowed(HANDOFF + "?code=ABC1234"),
        allowed(HANDOFF + "?code=ABCDE1234"), allowed(HANDOFF + "?code=bad!&code=ABCD1234"),
        allowed(HANDOFF + "/?code=ABCD1234"), allowed(HANDOFF), allowed(HANDOFF + "?CODE=ABCD1234"),
        // other schemes are refused and nothing is opened
        outside("mailto:someone@example.com"), refused("javascript:alert(1)"), refused("ja\tvascript:alert(1)"),
        refused("data:text/html,hi"), refused("file:///etc/passwd"), refused("blob:https://app.tavo.example/1"),
        refused("tavo://chat?id=1"), refused("tavo:chat?id=1"), refused("ftp://example.com/"),
        refused("https://exa mple.com/"), refused("not a url")));

// Within the same window the user flag changes nothing in these rows. For a new window it decides
// whether an ordinary web or mail link is opened outside or denied. Hand-off and launch addresses
// go outside in all four situations, and shell and about pages are denied as new windows even when
// the user asks.
TEST(ContentNavigation, OnlyANewWindowNeedsTheUser) {
  const NavigationContext ctx{tavo::Hosts{}, PORT};
  // Twenty characters is the shortest id that counts as a launch address.
  const std::string launch = LAUNCH + std::string(20, 'a');
  // An unnamed local type is enough here, because the rows are used by this one loop.
  struct {
    std::string url;
    // The order follows the four calls in the loop; swapping two of these members without
    // reordering the rows would silently test the wrong situation.
    NavigationDecision by_user, by_script, new_window_by_user, new_window_by_script;
  } cases[] = {
      {HANDOFF + "?code=ABCD1234", NavigationDecision::open_externally(HANDED_OFF),
       NavigationDecision::open_externally(HANDED_OFF), NavigationDecision::open_externally(HANDED_OFF),
       NavigationDecision::open_externally(HANDED_OFF)},
      {launch, NavigationDecision::open_externally(launch), NavigationDecision::open_externally(launch),
       NavigationDecision::open_externally(launch), NavigationDecision::open_externally(launch)},
      {"https://app.tavo.example/chat", NavigationDecision::allow(), NavigationDecision::allow(),
       NavigationDecision::open_externally("https://app.tavo.example/chat"), NavigationDecision::deny()},
      {"http://127.0.0.1:5173/", NavigationDecision::allow(), NavigationDecision::allow(),
       NavigationDecision::open_externally("http://127.0.0.1:5173/"), NavigationDecision::deny()},
      {"https://example.com/a", NavigationDecision::open_externally("https://example.com/a"),
       NavigationDecision::open_externally("https://example.com/a"),
       NavigationDecision::open_externally("https://example.com/a"), NavigationDecision::deny()},
      {"mailto:a@example.com", NavigationDecision::open_externally("mailto:a@example.com"),
       NavigationDecision::open_externally("mailto:a@example.com"),
       NavigationDecision::open_externally("mailto:a@example.com"), NavigationDecision::deny()},
      {"shell://app.localhost/index.html", NavigationDecision::allow(), NavigationDecision::allow(),
       NavigationDecision::deny(), NavigationDecision::deny()},
      {"about:blank", NavigationDecision::allow(), NavigationDecision::allow(), NavigationDecision::deny(),
       NavigationDecision::deny()},
      {"javascript:alert(1)", NavigationDecision::deny(), NavigationDecision::deny(), NavigationDecision::deny(),
       NavigationDecision::deny()},
  };
  for (const auto& c : cases) {
    // The variable may share its name with the namespace: a name in front of :: is looked up among
    // namespaces and types, so url::parse still resolves.
    auto url = url::parse(c.url);
    // Stops the test here on a parse failure, since the calls below dereference the result.
    ASSERT_TRUE(url) << c.url;
    // The braces hold two flags: the first says a new window is requested, the second that the
    // user caused it. This call is a user's navigation in the present window.
    EXPECT_EQ(tavo::content_navigation(ctx, *url, {false, true}), c.by_user) << c.url;
    EXPECT_EQ(tavo::content_navigation(ctx, *url, {false, false}), c.by_script) << c.url;
    EXPECT_EQ(tavo::content_navigation(ctx, *url, {true, true}), c.new_window_by_user) << c.url;
    EXPECT_EQ(tavo::content_navigation(ctx, *url, {true, false}), c.new_window_by_script) << c.url;
  }
}

// Replaces the three default names to show that the rules follow the configuration.
TEST(NavigationFilter, FollowsTheConfiguredHosts) {
  const NavigationContext ctx{tavo::Hosts{"chat.maker.test", "gw.maker.test", "maker.test"}, std::nullopt};
  // The hand-off target is built on the configured host, with the code regrouped as ABCD-1234.
  EXPECT_EQ(tavo::navigation_filter(ctx, "https://chat.maker.test/auth/handoff/browser?code=ABCD1234"),
            NavigationDecision::open_externally("https://chat.maker.test/#/auth/handoff/ABCD-1234"));
  EXPECT_EQ(tavo::navigation_filter(ctx, "https://x.gw.maker.test/").kind, NavigationDecision::Kind::Allow);
  // Under other names the default service host has no special standing and is treated as an
  // outside link.
  EXPECT_EQ(tavo::navigation_filter(ctx, "https://app.tavo.example/").kind,
            NavigationDecision::Kind::OpenExternally);
}

// Shows where the three character sets differ: ids take ASCII letters, digits, "-" and "_"; codes
// take "-" but not "_"; the alphanumeric check takes neither.
TEST(CharacterTests, WalkUnicodeCharacters) {
  struct {
    std::string text;
    // True means that at least one character lies outside the set. Empty text gives false three
    // times, so these checks can't stand in for a length check. "%41" gives true because nothing
    // is decoded here.
    bool non_id, non_alnum, non_code;
  } cases[] = {
      {"", false, false, false},
      {"aZ09", false, false, false},
      {"a-b", false, true, false},
      {"a_b", false, true, true},
      {"a b", true, true, true},
      {"\xC3\xA9", true, true, true},
      {"%41", true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavo::has_non_id_char(c.text), c.non_id) << c.text;
    EXPECT_EQ(tavo::has_non_alnum_char(c.text), c.non_alnum) << c.text;
    EXPECT_EQ(tavo::has_non_code_char(c.text), c.non_code) << c.text;
  }
}

// The name is matched after decoding but with its case and full length: c%6Fde is code, while
// codes and Code are not. In the value "a+b" the plus becomes a space, which is why ABCD+1234 is
// no valid hand-off code.
TEST(FindCodeParam, TakesTheFirstDecodedCode) {
  EXPECT_EQ(tavo::find_code_param("a=1&code=x&code=y"), std::make_pair(std::string("code"), std::string("x")));
  EXPECT_EQ(tavo::find_code_param("c%6Fde=a+b"), std::make_pair(std::string("code"), std::string("a b")));
  EXPECT_EQ(tavo::find_code_param("codes=1&Code=2"), std::nullopt);
  EXPECT_EQ(tavo::find_code_param(""), std::nullopt);
}

// ---- page-load hook ----------------------------------------------------------

struct LoadCase {
  std::string url;
  // Drives two expectations at once, the window title and the signingIn value of the event
  // payload.
  bool signing_in;
  bool update_check;
};

// A host below the gateway domain means signing in, and the service host asks for an update check.
// Scheme and port play no part, as the rows with http and ports 81 and 8080 show. The bare gateway
// domain and evilgateway match neither rule, so the dot before the suffix counts.
TEST(ContentPageLoad, TitleEventAndUpdateCheck) {
  const LoadCase cases[] = {
      {"https://team.gateway.tavo.example/login", true, false},
      {"http://a.gateway.tavo.example:81/x", true, false},
      {"https://app.tavo.example/", false, true},
      {"https://APP.TAVO.EXAMPLE/c/1", false, true},
      {"http://app.tavo.example:8080/", false, true},
      {"https://gateway.tavo.example/", false, false},
      {"https://evilgateway.tavo.example/", false, false},
      {"https://docs.tavo.example/", false, false},
      {"shell://app.localhost/index.html", false, false},
      {"http://127.0.0.1:5173/?local=t", false, false},
      {"about:blank", false, false},
      {"not a url", false, false},
  };
  const tavo::Hosts hosts;
  for (const auto& c : cases) {
    const auto steps = tavo::on_content_page_load(hosts, c.url, tavo::PageLoadState::Finished);
    // Even "not a url" must yield steps once loading has finished: the plain title, signingIn
    // false and no update check.
    ASSERT_TRUE(steps) << c.url;
    EXPECT_EQ(steps->title, c.signing_in ? "Tavo \xE2\x80\x94 sign in" : "Tavo") << c.url;
    // Compares the serialised text, so an additional key or a string in place of the boolean would
    // fail.
    EXPECT_EQ(steps->payload.dump(), c.signing_in ? R"({"signingIn":true})" : R"({"signingIn":false})") << c.url;
    EXPECT_EQ(steps->check_for_updates, c.update_check) << c.url;
  }
}

// Both addresses would have a visible effect when finished, which shows that the empty result
// comes from the state and not from the URL.
TEST(ContentPageLoad, IgnoresAStartedLoad) {
  EXPECT_FALSE(tavo::on_content_page_load(tavo::Hosts{}, "https://a.gateway.tavo.example/",
                                          tavo::PageLoadState::Started));
  EXPECT_FALSE(tavo::on_content_page_load(tavo::Hosts{}, "https://app.tavo.example/", tavo::PageLoadState::Started));
}

// ---- title-bar actions -------------------------------------------------------

TEST(ContentAction, ScriptOfEveryAction) {
  // Event names can't be derived from action names: sidebar sends toggle-sidebar, new-chat has no
  // "open-" prefix, and shortcuts reuses open-settings with a detail value.
  const std::pair<std::string, std::string> cases[] = {
      {"back", "history.back()"},
      {"forward", "history.forward()"},
      {"tasks", "window.dispatchEvent(new CustomEvent('tavo:open-tasks'))"},
      {"arena", "window.dispatchEvent(new CustomEvent('tavo:open-arena'))"},
      {"palette", "window.dispatchEvent(new CustomEvent('tavo:open-palette'))"},
      {"monitor", "window.dispatchEvent(new CustomEvent('tavo:open-monitor'))"},
      {"browser", "window.dispatchEvent(new CustomEvent('tavo:open-browser'))"},
      {"settings", "window.dispatchEvent(new CustomEvent('tavo:open-settings'))"},
      {"new-chat", "window.dispatchEvent(new CustomEvent('tavo:new-chat'))"},
      {"sidebar", "window.dispatchEvent(new CustomEvent('tavo:toggle-sidebar'))"},
      {"whats-new", "window.dispatchEvent(new CustomEvent('tavo:whats-new'))"},
      {"shortcuts", "window.dispatchEvent(new CustomEvent('tavo:open-settings',{detail:'appearance'}))"},
  };
  for (const auto& [action, script] : cases) {
    // The first argument says that a content surface exists to receive the action.
    auto step = tavo::content_action(true, action);
    ASSERT_TRUE(step.ok()) << action;
    EXPECT_EQ(step->kind, tavo::ContentStep::Kind::RunScript) << action;
    EXPECT_EQ(step->script, script) << action;
  }
  // Kept out of the table because it yields a different kind of step and has no script to compare.
  auto switch_mode = tavo::content_action(true, "switch-mode");
  ASSERT_TRUE(switch_mode.ok());
  EXPECT_EQ(switch_mode->kind, tavo::ContentStep::Kind::SwitchMode);
  EXPECT_EQ(tavo::first_run_url(), "shell://app.localhost/index.html");
}

// Action names match exactly, without trimming or case folding. The surface is checked before the
// name: "nope" without a surface reports the missing surface, not an unknown action.
TEST(ContentAction, RefusesNearMissesAndAMissingContentSurface) {
  const struct {
    bool content;
    std::string action, message;
  } cases[] = {
      {true, "Back", "Unknown title-bar action."},
      {true, " back", "Unknown title-bar action."},
      {true, "back ", "Unknown title-bar action."},
      {true, "", "Unknown title-bar action."},
      {true, "quit", "Unknown title-bar action."},
      {true, "switch_mode", "Unknown title-bar action."},
      {true, "history.back()", "Unknown title-bar action."},
      {true, std::string("back\0", 5), "Unknown title-bar action."},
      {false, "back", "Content surface unavailable."},
      {false, "switch-mode", "Content surface unavailable."},
      {false, "nope", "Content surface unavailable."},
  };
  for (const auto& c : cases) {
    auto step = tavo::content_action(c.content, c.action);
    ASSERT_FALSE(step.ok()) << c.action;
    EXPECT_EQ(step.error().message, c.message) << c.action;
  }
}

}  // namespace
