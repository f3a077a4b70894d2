#include "src/lib/app_context.hpp"

#include <stdexcept>
#include <utility>

#include "src/lib/context_data.hpp"
#include "tavo_build_settings.hpp"

namespace tavo {

namespace {

using nlohmann::json;

[[noreturn]] void stop(const std::string& message) { throw std::runtime_error(message); }

std::string setting(const BuildSettings& settings, std::string_view name) {
  if (name == "serviceHost") return settings.service_host;
  if (name == "gatewayDomain") return settings.gateway_domain;
  if (name == "makerDomain") return settings.maker_domain;
  if (name == "updatePubkey") return settings.update_pubkey;
  stop("unknown build setting ${" + std::string(name) + "}");
}

// Replaces every "${name}" in the strings of a JSON value.
void fill_in(json& value, const BuildSettings& settings) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::string out;
    std::size_t at = 0;
    while (true) {
      const std::size_t open = text.find("${", at);
      if (open == std::string::npos) break;
      const std::size_t close = text.find('}', open + 2);
      if (close == std::string::npos) stop("unclosed ${ in configuration text: " + text);
      out.append(text, at, open - at);
      out += setting(settings, std::string_view(text).substr(open + 2, close - open - 2));
      at = close + 1;
    }
    out.append(text, at);
    value = out;
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) fill_in(item, settings);
  }
}

// Label patterns are globs; the only form that does not compile is a class
// left open.
void check_label_pattern(const std::string& pattern) {
  if (pattern.empty()) stop("empty label pattern in the permission grants");
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    const std::size_t close = pattern.find(']', i + 2);
    if (close == std::string::npos) stop("label pattern " + pattern + " has an open bracket");
    i = close;
  }
}

shell::Grant read_grant(const json& g) {
  shell::Grant grant;
  grant.local = g.at("local").get<bool>();
  grant.remote_urls = g.at("remote").get<std::vector<std::string>>();
  grant.windows = g.at("windows").get<std::vector<std::string>>();
  grant.webviews = g.at("webviews").get<std::vector<std::string>>();
  for (const auto& p : grant.windows) check_label_pattern(p);
  for (const auto& p : grant.webviews) check_label_pattern(p);
  return grant;
}

std::map<std::string, std::vector<shell::Grant>> read_grants(const json& table,
                                                             const std::vector<shell::Grant>& grants) {
  std::map<std::string, std::vector<shell::Grant>> out;
  for (const auto& [command, indexes] : table.items()) {
    auto& list = out[command];
    for (const auto& index : indexes) list.push_back(grants.at(index.get<std::size_t>()));
  }
  return out;
}

}  // namespace

BuildSettings build_settings() {
  return {std::string(build::SERVICE_HOST), std::string(build::GATEWAY_DOMAIN), std::string(build::MAKER_DOMAIN),
          std::string(build::UPDATE_PUBKEY)};
}

AppContext make_context(std::string_view data, const BuildSettings& settings, shell::PageTable page_store) {
  json conf;
  try {
    conf = json::parse(data);
  } catch (const json::exception& e) {
    stop(std::string("configuration text does not parse: ") + e.what());
  }
  fill_in(conf, settings);

  AppContext ctx;
  try {
    auto& config = ctx.config;
    config.identity = {conf.at("productName").get<std::string>(), conf.at("version").get<std::string>(),
                       conf.at("identifier").get<std::string>()};
    const auto& app = conf.at("app");
    config.global_bridge = app.at("withGlobalBridge").get<bool>();
    for (const auto& d : app.at("security").at("csp"))
      config.csp.push_back({d.at(0).get<std::string>(), d.at(1).get<std::vector<std::string>>()});
    config.csp_amend_pages = app.at("security").at("amendPages").get<bool>();
    ctx.page_folder = conf.at("build").at("pageFolder").get<std::string>();
    ctx.icons = conf.at("bundle").at("icon").get<std::vector<std::string>>();
    for (const auto& [name, value] : conf.at("services").items()) config.services[name] = value;

    const auto& package = conf.at("package");
    ctx.package.display_name = package.at("displayName").get<std::string>();
    ctx.package.name = package.at("name").get<std::string>();
    ctx.package.authors = package.at("authors").get<std::string>();
    ctx.package.description = package.at("description").get<std::string>();

    const auto& acl = conf.at("acl");
    std::vector<shell::Grant> grants;
    for (const auto& g : acl.at("grants")) grants.push_back(read_grant(g));
    config.acl.allowed = read_grants(acl.at("allowed"), grants);
    config.acl.denied = read_grants(acl.at("denied"), grants);
  } catch (const json::exception& e) {
    stop(std::string("configuration text is incomplete: ") + e.what());
  }

  auto version = updater::parse_semver(ctx.config.identity.version);
  if (!version) stop("version " + ctx.config.identity.version + " is not a semantic version");
  ctx.package.version = *version;

  ctx.config.pages = std::move(page_store);
  return ctx;
}

extern const std::uint32_t WINDOW_ICON_WIDTH;
extern const std::uint32_t WINDOW_ICON_HEIGHT;
extern const unsigned char WINDOW_ICON_RGBA[];

std::optional<shell::RgbaImage> default_window_icon() {
  // This system has no large-icon metric; 32 is what the icon rule falls back to.
  constexpr std::uint32_t size = 32;
  if (WINDOW_ICON_WIDTH != size || WINDOW_ICON_HEIGHT != size) return std::nullopt;
  shell::RgbaImage image;
  image.width = size;
  image.height = size;
  image.pixels.assign(WINDOW_ICON_RGBA, WINDOW_ICON_RGBA + std::size_t{size} * size * 4);
  return image;
}

AppContext build_context(shell::PageTable page_store) {
  AppContext ctx = make_context(CONTEXT_DATA, build_settings(), std::move(page_store));
  ctx.config.default_window_icon = default_window_icon();
  return ctx;
}

}  // namespace tavo
