// Tavo's static configuration record: identity, content security policy,
// page folder and icons, updater settings, package information, the embedded
// pages and the resolved command grants. Made once at start, on its own
// thread, and handed to the window shell; only read afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater/semver.hpp"
#include "platform/window-shell/config.hpp"

namespace tavo {

// The build settings the configuration refers to as ${serviceHost} …
struct BuildSettings {
  std::string service_host;
  std::string gateway_domain;
  std::string maker_domain;
  std::string update_pubkey;
};
// This build's settings.
BuildSettings build_settings();

struct PackageInfo {
  std::string display_name;
  std::string name;
  std::string authors;
  std::string description;
  updater::SemVer version;
};

struct AppContext {
  shell::AppConfig config;  // what the window shell reads
  std::string page_folder;
  std::vector<std::string> icons;
  PackageInfo package;
};

// The configuration of this build with the page store inside. A constant of
// the build that does not parse (the version, a label pattern) throws
// std::runtime_error: the start cannot go on without its configuration.
AppContext build_context(shell::PageTable page_store);
// The program's own icon as pixels at the large-icon size; none when the
// build carries no icon of that size.
std::optional<shell::RgbaImage> default_window_icon();

// The same from a configuration text and settings of the caller's.
AppContext make_context(std::string_view data, const BuildSettings& settings, shell::PageTable page_store);

}  // namespace tavo
