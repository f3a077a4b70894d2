#include "platform/updater/updater.hpp"

#include "platform/os/display_text.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/held_file.hpp"
#include "platform/updater/private_file.hpp"
#include "platform/updater/semver.hpp"

namespace updater {

os::Result<Updater> Updater::create(UpdaterConfig config) {
  if (config.endpoints.empty()) return os::fail("no updater endpoint is configured");
  for (const auto& endpoint : config.endpoints) {
    if (scheme_of(endpoint) != std::optional<std::string>("https"))
      return os::fail("The configured updater endpoint must use a secure protocol like `https`.");
  }
  auto key = parse_minisign_public_key(config.pubkey);
  if (!key) return key.error();
  if (!parse_version_tag(config.current_version))
    return os::fail("the running version \"" + config.current_version + "\" is not a semantic version");
  if (config.installer_file_name.empty()) return os::fail("no installer file name is configured");
  return Updater(std::move(config), *key);
}

os::Status Updater::add_header(std::string name, std::string value) {
  if (!is_valid_header_name(name)) return os::fail("\"" + name + "\" is not a valid HTTP header name");
  // The value is left out of the message: it may be a credential.
  if (!is_valid_header_value(value)) return os::fail("the value of the header " + name + " is not a valid HTTP header value");
  headers_.emplace_back(std::move(name), std::move(value));
  return {};
}

os::Result<std::optional<Update>> Updater::check() const {
  // What an earlier install could not take away: a kill during the write, an
  // installer that was still running from its file.
  remove_stale_private_files(staging_parent(), config_.installer_file_name);
  std::optional<os::Error> last_error;
  for (const auto& endpoint : config_.endpoints) {
    HttpGet get;
    get.url = endpoint;
    get.headers = headers_;
    get.user_agent = config_.user_agent;
    get.ca_file = config_.ca_file;
    get.max_bytes = config_.max_feed_bytes;
    get.connect_timeout = config_.connect_timeout;
    get.timeout = config_.feed_timeout;
    auto answer = http_get(get);
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    if (answer->status < 200 || answer->status > 299) {
      last_error = os::fail("the update feed " + endpoint + " answered with HTTP status " +
                            std::to_string(answer->status));
      continue;
    }
    auto update = read_feed(answer->body, config_.current_version, config_.platform_key);
    if (!update) return update.error();
    if (*update) (*update)->feed_url = endpoint;
    return update;
  }
  return *last_error;
}

os::Result<std::string> Updater::download(const Update& update) const {
  HttpGet get;
  get.url = update.url;
  // The feed's headers may carry its credentials: they go along only to the
  // feed's own origin.
  auto feed_origin = origin_of(update.feed_url);
  if (feed_origin && origin_of(update.url) == feed_origin) get.headers = headers_;
  get.user_agent = config_.user_agent;
  get.ca_file = config_.ca_file;
  get.max_bytes = config_.max_download_bytes;
  get.connect_timeout = config_.connect_timeout;
  get.timeout = config_.download_timeout;
  auto answer = http_get(get);
  if (!answer) return answer.error();
  if (answer->status < 200 || answer->status > 299)
    return os::fail("the download from " + os::display_text(update.url) + " answered with HTTP status " + std::to_string(answer->status));
  if (auto ok = verify(update, answer->body); !ok) return ok.error();
  return std::move(answer->body);
}

os::Status Updater::verify(const Update& update, std::string_view bytes) const {
  auto minisig = decode_base64(update.signature);
  if (!minisig) return os::fail("the update signature is not base64 text");
  auto sig = parse_minisign_signature(*minisig);
  if (!sig) return sig.error();
  auto comment = verify_minisign(key_, *sig, bytes);
  if (!comment) return comment.error();
  return check_signed_version(*comment, update.version, config_.require_signed_version);
}

os::Status Updater::install(const Update& update, std::string_view bytes, const InstallHooks& hooks) const {
  if (auto ok = verify(update, bytes); !ok) return ok;
  // Whatever ends the install before the installer runs, the record removes
  // what was written.
  auto staged = write_private_file(staging_parent(), config_.installer_file_name, bytes);
  if (!staged) return staged.error();
  // Held from here to the start, and compared once more through the held
  // handle: what starts is what was verified.
  auto held = os::HeldFile::open(staged->path());
  if (!held) return os::fail("the installer file could not be opened: " + held.error().message);
  auto same = held->has_content(bytes);
  if (!same) return os::fail("the installer file could not be read back: " + same.error().message);
  if (!*same) return os::fail("the installer file changed after it was written");

  if (hooks.before_exit) hooks.before_exit();

  std::vector<std::string> args = config_.passive_args;
  if (update.relaunch) args.insert(args.end(), config_.relaunch_args.begin(), config_.relaunch_args.end());
  if (auto started = held->start_detached(args, staging_parent()); !started)
    return os::fail("the installer could not be started: " + started.error().message);
  // It runs from its own image now; on Windows that keeps the file busy
  // until it ends, and the next check takes it away.
  held->release();
  staged->remove();

  if (hooks.exit) hooks.exit();
  return {};
}

std::filesystem::path Updater::staging_parent() const {
  return config_.staging_parent ? *config_.staging_parent : os::temp_dir();
}

os::Status Updater::download_and_install(const Update& update, const InstallHooks& hooks) const {
  auto bytes = download(update);
  if (!bytes) return bytes.error();
  return install(update, *bytes, hooks);
}

}  // namespace updater
