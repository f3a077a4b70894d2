#include "src/updates/updates_context.hpp"

#include <chrono>

#include "src/updates/prefs.hpp"

namespace updates {

os::Result<updater::UpdaterConfig> updater_config_from_settings(const shell::AppConfig& config) {
  auto entry = config.services.find("updater");
  if (entry == config.services.end() || !entry->second.is_object())
    return os::fail("The updater settings are missing.");
  const nlohmann::json& settings = entry->second;

  updater::UpdaterConfig out;
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
    return os::fail("The updater settings name no endpoint.");
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return os::fail("Each updater endpoint must be a text.");
    out.endpoints.push_back(endpoint.get<std::string>());
  }
  for (const auto& endpoint : out.endpoints) {
    if (updater::scheme_of(endpoint) != std::optional<std::string>("https"))
      return os::fail("The configured updater endpoint must use a secure protocol like `https`.");
  }

  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) return os::fail("The updater settings have no public key.");
  out.pubkey = pubkey->get<std::string>();

  if (auto require = settings.find("requireSignedVersion"); require != settings.end()) {
    if (!require->is_boolean()) return os::fail("`requireSignedVersion` must be true or false.");
    out.require_signed_version = require->get<bool>();
  }

  std::string mode = "passive";
  if (auto windows = settings.find("windows"); windows != settings.end()) {
    if (!windows->is_object()) return os::fail("The updater's `windows` setting must be an object.");
    if (auto m = windows->find("installMode"); m != windows->end()) {
      if (!m->is_string()) return os::fail("`installMode` must be a text.");
      mode = m->get<std::string>();
    }
  }
  if (mode != "passive") return os::fail("Unknown updater install mode \"" + mode + "\".");
  out.passive_args = {std::string(PASSIVE_SWITCH)};
  out.relaunch_args = {std::string(RELAUNCH_SWITCH)};

  out.current_version = config.identity.version;
  out.user_agent = config.identity.product_name + "/" + config.identity.version;
  out.installer_file_name = std::string(INSTALLER_FILE_NAME);
  // The facility checks the key and the version once more.
  if (auto checked = updater::Updater::create(out); !checked) return checked.error();
  return out;
}

os::Status init_updates(shell::App& app, std::string service_host) {
  auto config = updater_config_from_settings(app.config());
  if (!config) return config.error();
  auto context = std::make_shared<UpdatesContext>();
  context->service_host = std::move(service_host);
  context->updater = std::move(*config);
  app.manage(std::move(context));
  return {};
}

std::shared_ptr<UpdatesContext> updates_context(shell::App& app) {
  auto context = app.state<UpdatesContext>();
  if (!context) os::die("the update code runs without its context (init_updates was not called)");
  return context;
}

std::optional<std::uint64_t> system_now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

std::optional<std::uint64_t> now_seconds(shell::App& app) {
  auto context = app.state<UpdatesContext>();
  if (context && context->now_seconds) return context->now_seconds();
  return system_now_seconds();
}

std::optional<std::filesystem::path> prefs_path(shell::App& app) {
  const auto& folder = app.paths().roaming_data;
  return prefs_path(folder.empty() ? std::nullopt : std::optional<std::filesystem::path>(folder));
}
Prefs load_prefs(shell::App& app) { return load_prefs(prefs_path(app)); }
os::Status save_prefs(shell::App& app, const Prefs& prefs) { return save_prefs(prefs_path(app), prefs); }
nlohmann::json prefs_json(shell::App& app) { return prefs_json(prefs_path(app)); }

}  // namespace updates
