// build_setup_context: TavoSetup's configuration and permission sets, kept as
// data beside the code (setup.conf.json, permissions/) and compiled in with
// the wizard pages.
#include <regex>
#include <sstream>

#include "platform/window-shell/permissions.hpp"
#include "tavo-setup/app/setup.hpp"

namespace tavo_setup {

// From the generated sources of this build.
extern const std::string_view SETUP_CONF_JSON;
extern const std::string_view COMMAND_PERMISSIONS_JSON;
extern const std::string_view MAIN_GRANT_JSON;
extern const shell::PageTable SETUP_PAGES;

namespace {

using Json = nlohmann::json;

// Parses without exceptions, so bad syntax comes back as a discarded value and ends in os::die;
// `what` completes that message, as in "the compiled-in configuration is not valid JSON". Only the
// syntax is checked here: a missing key shows up later, when at() throws.
Json parse_constant(std::string_view text, const char* what) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) os::die(std::string("the compiled-in ") + what + " is not valid JSON");
  return j;
}

// Splits a policy text at semicolons; in each piece the first word is the directive's name and the
// rest are its sources. "default-src 'self'; img-src 'self' data:" gives two directives, the first
// with one source and the second with two.
shell::Csp parse_csp(const std::string& text) {
  shell::Csp csp;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(';', pos);
    // The last piece needs no semicolon: it runs to the end of the text, and pos then lands past
    // the end and stops the loop.
    if (end == std::string::npos) end = text.size();
    std::istringstream words(text.substr(pos, end - pos));
    shell::CspDirective d;
    words >> d.name;
    for (std::string w; words >> w;) d.sources.push_back(w);
    // A trailing or doubled semicolon yields a piece without words, which is dropped.
    if (!d.name.empty()) csp.push_back(std::move(d));
    pos = end + 1;
  }
  return csp;
}

// Label, title, width, height and page are required and throw when absent. The other keys fall
// back to the defaults given here, but a key that is present with the wrong type still throws.
shell::WindowDeclaration parse_window(const Json& w) {
  shell::WindowDeclaration d;
  auto& o = d.window;
  o.label = w.at("label").get<std::string>();
  o.title = w.at("title").get<std::string>();
  o.inner_size = {w.at("width").get<double>(), w.at("height").get<double>()};
  o.center = w.value("center", false);
  o.resizable = w.value("resizable", true);
  o.maximizable = w.value("maximizable", true);
  o.minimizable = w.value("minimizable", true);
  o.closable = w.value("closable", true);
  o.decorations = w.value("decorations", true);
  o.shadow = w.value("shadow", true);
  o.transparent = w.value("transparent", false);
  o.visible = w.value("visible", true);
  o.focused = w.value("focused", true);
  o.skip_taskbar = w.value("skipTaskbar", false);
  o.always_on_top = w.value("alwaysOnTop", false);
  // A missing or unknown theme name follows the system.
  const std::string theme = w.value("theme", "");
  o.theme = theme == "dark" ? shell::Theme::Dark : theme == "light" ? shell::Theme::Light : shell::Theme::System;
  // Red, green, blue and alpha in that order. Fewer than four entries throw, and the numbers must
  // lie within 0 to 255 because the conversion narrows without a check.
  if (auto bg = w.find("background"); bg != w.end()) {
    o.background = shell::Rgba{bg->at(0).get<std::uint8_t>(), bg->at(1).get<std::uint8_t>(),
                               bg->at(2).get<std::uint8_t>(), bg->at(3).get<std::uint8_t>()};
  }
  d.url = w.at("page").get<std::string>();
  // The wizard is the program's own interface, not a document.
  d.app_interface = true;
  return d;
}

}  // namespace

shell::AppConfig build_setup_context() {
  const Json conf = parse_constant(SETUP_CONF_JSON, "configuration");
  shell::AppConfig config;
  const Json& id = conf.at("identity");
  config.identity = {id.at("productName").get<std::string>(), id.at("version").get<std::string>(),
                     id.at("identifier").get<std::string>()};
  // Accepts "18.0.0" and "18.0.0-beta.1+5"; rejects "18.0" for its missing part and "018.0.0" for
  // its leading zero.
  static const std::regex SEMVER(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  if (!std::regex_match(config.identity.version, SEMVER)) {
    os::die("the configured version " + config.identity.version + " is not a semantic version");
  }
  for (const auto& w : conf.at("windows")) config.windows.push_back(parse_window(w));
  config.csp = parse_csp(conf.at("security").at("csp").get<std::string>());
  config.pages = SETUP_PAGES;

  // Own permissions: allow-<command> and deny-<command> for each command.
  std::map<std::string, std::pair<bool, std::string>> own;
  const Json command_list = parse_constant(COMMAND_PERMISSIONS_JSON, "command list");
  // "install" becomes "allow-install" and "deny-install", each remembering its direction and the
  // bare command name. The map must be full before the grant set is walked below, since the names
  // there are looked up in it.
  for (const auto& c : command_list.at("commands")) {
    const std::string name = c.get<std::string>();
    own["allow-" + name] = {true, name};
    own["deny-" + name] = {false, name};
  }
  const Json grant_set = parse_constant(MAIN_GRANT_JSON, "grant set");
  shell::Grant grant;
  // An origin other than "embedded" leaves the grant not local.
  grant.local = grant_set.at("origin") == "embedded";
  grant.windows = grant_set.at("windows").get<std::vector<std::string>>();
  for (const auto& p : grant_set.at("permissions")) {
    const std::string perm = p.get<std::string>();
    // Own permissions are looked up before the shell's, so an own name wins if both know it. The
    // access tables are keyed by command, and each entry receives a copy of the whole grant with
    // its window list.
    if (auto it = own.find(perm); it != own.end()) {
      auto& table = it->second.first ? config.acl.allowed : config.acl.denied;
      table[it->second.second].push_back(grant);
    } else if (auto builtin = shell::shell_permission(perm)) {
      // One shell permission can stand for several commands, and these go into the allowed table
      // only.
      for (const auto& cmd : *builtin) config.acl.allowed[cmd].push_back(grant);
    } else {
      // A misspelt permission stops the program at the start instead of leaving a command silently
      // without its grant.
      os::die("the grant set names an unknown permission " + perm);
    }
  }
  return config;
}

}  // namespace tavo_setup
