// The updater: asks a signed update feed whether a newer version exists,
// downloads and verifies its installer (minisign, bound to the announced
// version), and installs it: the verified bytes are written to a private
// folder and started, and the process ends. The program passes in every
// address, key, name and limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/result.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/http_get.hpp"
#include "platform/updater/minisign.hpp"

namespace updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // feed addresses, tried in order; https only
  std::string pubkey;                  // minisign public key (base64 of the key file)
  bool require_signed_version = true;  // the trusted comment must name the version
  std::string current_version;         // the running version (semantic version)
  std::string platform_key{PLATFORM_KEY};
  std::string user_agent;
  std::optional<std::filesystem::path> ca_file;  // trust anchors instead of the system store (not on Windows)
  std::size_t max_feed_bytes = 1 << 20;
  std::size_t max_download_bytes = std::size_t{512} << 20;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds feed_timeout{30'000};
  std::chrono::milliseconds download_timeout{30 * 60'000};
  // Installing: the file name inside the private folder, the folder that
  // folder is made in (default: the system's temporary folder), and the
  // installer's arguments for passive mode and for starting the program again.
  std::string installer_file_name;
  std::optional<std::filesystem::path> staging_parent;
  std::vector<std::string> passive_args;
  std::vector<std::string> relaunch_args;
};

struct InstallHooks {
  // Runs once the installer file is written, right before it is started.
  std::function<void()> before_exit;
  // Ends the process once the installer runs. Replaceable for tests; when it
  // returns, install() reports success.
  std::function<void()> exit = [] { std::exit(0); };
};

class Updater {
 public:
  // Fails when an endpoint is not https, the key does not parse, the running
  // version is not a semantic version or no installer file name is set.
  static os::Result<Updater> create(UpdaterConfig config);

  // A header for the feed request, and for a download from the same origin as
  // the feed. Never sent after a redirect.
  os::Status add_header(std::string name, std::string value);

  // Nothing when the feed offers no newer version for this platform. Removes
  // first what earlier installs left in the staging folder.
  os::Result<std::optional<Update>> check() const;
  // The installer's bytes, verified.
  os::Result<std::string> download(const Update& update) const;
  os::Status verify(const Update& update, std::string_view bytes) const;
  // Verifies again, writes exactly these bytes, runs hooks.before_exit,
  // starts the installer and calls hooks.exit. What it wrote goes again at
  // every end but a started installer that still runs from it.
  os::Status install(const Update& update, std::string_view bytes, const InstallHooks& hooks) const;
  os::Status download_and_install(const Update& update, const InstallHooks& hooks) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, MinisignKey key) : config_(std::move(config)), key_(key) {}
  std::filesystem::path staging_parent() const;
  UpdaterConfig config_;
  MinisignKey key_;
  HeaderList headers_;
};

}  // namespace updater
