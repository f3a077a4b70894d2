// The static configuration as build_context makes it: identity, policy,
// updater settings, the resolved grants, and the stops for broken constants.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/updater/minisign.hpp"
#include "src/lib/app_context.hpp"
#include "src/lib/context_data.hpp"

namespace {

using tavo::AppContext;
using tavo::BuildSettings;

const BuildSettings SAMPLE{"chat.maker.test", "gw.maker.test", "maker.test", "c2FtcGxl"};

TEST(AppContext, IdentityPackageAndFolders) {
  const AppContext ctx = tavo::build_context({});
  EXPECT_EQ(ctx.config.identity.product_name, "Tavo");
  EXPECT_EQ(ctx.config.identity.version, "18.0.0");
  EXPECT_EQ(ctx.config.identity.identifier, "net.brevint.tavo");
  EXPECT_EQ(ctx.package.display_name, "Tavo");
  EXPECT_EQ(ctx.package.name, "tavo");
  EXPECT_EQ(ctx.package.authors, "Brevint");
  EXPECT_EQ(ctx.package.description, "Tavo \xE2\x80\x94 an AI assistant by Brevint");
  // The identity keeps the version as text while the package holds it parsed, so both forms of
  // "18.0.0" are checked; the last two parts of the parsed form are empty.
  EXPECT_EQ(ctx.package.version, (updater::SemVer{18, 0, 0, {}, {}}));
  EXPECT_EQ(ctx.page_folder, "shell");
  EXPECT_TRUE(ctx.config.global_bridge);
  EXPECT_TRUE(ctx.config.csp_amend_pages);
  EXPECT_EQ(ctx.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                  "icons/icon.icns", "icons/icon.ico"}));
}

// Uses make_context with SAMPLE instead of build_context, so the expected hosts stay the same
// whatever settings the build itself carries.
TEST(AppContext, PolicyAndUpdaterFollowTheSettings) {
  const AppContext ctx = tavo::make_context(tavo::CONTEXT_DATA, SAMPLE, {});
  const shell::Csp expected{
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"connect-src", {"'self'", "https://chat.maker.test", "https://*.gw.maker.test"}},
      {"img-src", {"'self'", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
  // Equal sizes must be asserted first, because the loop indexes both lists with the same i.
  ASSERT_EQ(ctx.config.csp.size(), expected.size());
  // Directives are compared by position, not looked up by name, and each source list as a whole.
  // Order therefore counts, since the policy text is written out in this sequence.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ctx.config.csp[i].name, expected[i].name);
    EXPECT_EQ(ctx.config.csp[i].sources, expected[i].sources) << expected[i].name;
  }

  // With the count fixed at one, at("updater") is also proof that no other service has settings.
  // The JSON comparison ignores the order of object keys but fails on a missing, extra or
  // differently typed value, for example "true" in place of true.
  ASSERT_EQ(ctx.config.services.size(), 1u);
  EXPECT_EQ(ctx.config.services.at("updater"), nlohmann::json::parse(R"({
    "endpoints": ["https://chat.maker.test/native/latest.json"],
    "pubkey": "c2FtcGxl",
    "requireSignedVersion": true,
    "windows": {"installMode": "passive"}
  })"));
}

TEST(AppContext, BuildKeyIsAMinisignPublicKeyFile) {
  const auto pubkey = tavo::build_context({}).config.services.at("updater").at("pubkey").get<std::string>();
  // The length is pinned beside the parse, so a different key text that still parses fails here;
  // replacing the key means checking this number too.
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_TRUE(updater::parse_minisign_public_key(pubkey).ok());
}

TEST(AppContext, CarriesTheWindowIconAsPixels) {
  const auto icon = tavo::build_context({}).config.default_window_icon;
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // Four bytes per pixel give 32 * 32 * 4 = 4096 bytes. This is an ASSERT because the checks below
  // index straight into the buffer.
  ASSERT_EQ(icon->pixels.size(), 32u * 32u * 4u);
  // A corner is transparent and the middle of the mark is opaque and purple.
  EXPECT_EQ(icon->pixels[3], 0);
  // Byte offset of row 16, column 16: (16 * 32 + 16) * 4 = 2112. Alpha is then at 2115, and the
  // last comparison reads bytes 2114 and 2113, where purple needs more than the green at offset 1.
  const std::size_t middle = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon->pixels[middle + 3], 255);
  EXPECT_GT(icon->pixels[middle + 2], icon->pixels[middle + 1]);
}

// The other tests pass an empty store; this one shows that a page given to build_context comes out
// in config.pages with its key intact and nothing added beside it.
TEST(AppContext, CarriesThePageStoreItIsGiven) {
  shell::PageTable pages;
  pages.pages.push_back({"/index.html", "x", {{shell::PageHash::Kind::Script, "'sha256-a'"}}});
  const AppContext ctx = tavo::build_context(pages);
  ASSERT_EQ(ctx.config.pages.pages.size(), 1u);
  EXPECT_EQ(ctx.config.pages.pages[0].key, "/index.html");
}

// The grants as the permission lists name them: c = content (window "main"
// or web view "content"), o = overlay (window "overlay"), t = title bar (web
// view "titlebar"); one letter per grant, in capability order.
std::map<std::string, std::string> expected_grants() {
  // Commands without a module prefix, each held by exactly one capability.
  std::map<std::string, std::string> out{
      {"apply_update", "t"}, {"content_action", "t"}, {"get_mode", "c"},  {"overlay_stop", "o"},
      {"set_mode", "c"},     {"shell_info", "c"},     {"start_local", "c"}, {"update_ready", "t"},
  };
  // Commands that all three capabilities share, listed by module without the "plugin:" prefix,
  // which the loop below adds.
  const std::map<std::string, std::vector<std::string>> modules{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_minimizable", "is_minimized", "is_resizable",
        "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
        "scene_identifier", "theme", "title"}},
  };
  // Builds keys such as "plugin:event|listen", the same spelling the resolved grants use.
  for (const auto& [module, commands] : modules)
    for (const auto& c : commands) out["plugin:" + module + "|" + c] = "cot";
  // The second t is deliberate: the title bar holds two grants for these keys, and grants are
  // counted one by one, not merged per web view.
  out["plugin:window|internal_toggle_maximize"] = "cott";
  out["plugin:window|is_maximized"] = "cott";
  for (const char* c : {"close", "minimize", "start_dragging", "toggle_maximize"})
    out[std::string("plugin:window|") + c] = "t";
  return out;
}

// Turns one grant back into its letter by matching windows and web views exactly. An unknown
// combination gives '?', which fails the map comparison and so shows up next to its key. The
// checks are EXPECT because a function that returns a value cannot use ASSERT.
char capability_letter(const shell::Grant& g) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(g.local);
  EXPECT_TRUE(g.remote_urls.empty());
  // This grant names both a window and a web view, and either is enough for a match; that is how
  // the title bar, a web view inside "main", may call start_local.
  if (g.windows == V{"main"} && g.webviews == V{"content"}) return 'c';
  if (g.windows == V{"overlay"} && g.webviews.empty()) return 'o';
  if (g.windows.empty() && g.webviews == V{"titlebar"}) return 't';
  return '?';
}

TEST(ResolvedGrants, EveryKeyWithItsGrants) {
  const auto acl = tavo::build_context({}).config.acl;
  const auto expected = expected_grants();
  // Guards the hand-written table itself: 8 plain commands, 90 shared module commands, 2 with a
  // double title bar grant and 4 for the title bar alone make 104. A duplicated or dropped entry
  // changes the sum.
  ASSERT_EQ(expected.size(), 104u);

  std::map<std::string, std::string> actual;
  for (const auto& [key, grants] : acl.allowed) {
    std::string letters;
    for (const auto& g : grants) letters += capability_letter(g);
    actual[key] = letters;
  }
  // Comparing whole maps catches a missing key, an unexpected key, and grants that are right but
  // in another order.
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(acl.denied.empty());
}

TEST(ResolvedGrants, NoServiceModuleIsGranted) {
  const auto acl = tavo::build_context({}).config.acl;
  for (const auto& [key, grants] : acl.allowed) {
    // The closing "|" makes the module name match as a whole.
    for (const char* module : {"autostart", "dialog", "opener", "updater", "window-state"})
      EXPECT_FALSE(key.starts_with(std::string("plugin:") + module + "|")) << key;
  }
}

// A constant of the build that does not parse stops the build of the context.
TEST(AppContext, BrokenConstantsStop) {
  const std::string good(tavo::CONTEXT_DATA);
  // Changes only the first occurrence. If the text is not found, the EXPECT names it, so a later
  // edit of the constants cannot quietly turn a case into a test of intact data.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string data;
    const char* message;
  };
  // Each case spoils one thing in otherwise good data, so the message can be tied to it: "18.0"
  // lacks its third number, and half of the text is no longer complete JSON.
  const std::vector<Case> cases{
      {"version", replaced("\"version\":\"18.0.0\"", "\"version\":\"18.0\""), "not a semantic version"},
      {"setting", replaced("${serviceHost}", "${serviceHostname}"), "unknown build setting ${serviceHostname}"},
      {"unclosed reference", replaced("${serviceHost}", "${serviceHost"), "unclosed ${"},
      {"label pattern", replaced("\"windows\":[\"main\"]", "\"windows\":[\"ma[in\"]"), "open bracket"},
      {"missing key", replaced("\"identifier\":\"net.brevint.tavo\",", ""), "incomplete"},
      {"text", good.substr(0, good.size() / 2), "does not parse"},
  };
  for (const auto& c : cases) {
    try {
      (void)tavo::make_context(c.data, SAMPLE, {});
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": no stop";
    } catch (const std::runtime_error& e) {
      // Matches a part of the message, leaving the wording around it free to change.
      EXPECT_THAT(e.what(), testing::HasSubstr(c.message)) << c.what;
    }
  }
}

}  // namespace
