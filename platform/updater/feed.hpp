// The update feed: a JSON document naming the newest version, its notes and,
// per platform or for all, the installer's address and its signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os/result.hpp"

namespace updater {

// The feed's key for the platform this program was built for.
#if defined(_WIN32)
inline constexpr std::string_view PLATFORM_KEY = "windows-x86_64";
#elif defined(__APPLE__)
inline constexpr std::string_view PLATFORM_KEY = "darwin-x86_64";
#else
inline constexpr std::string_view PLATFORM_KEY = "linux-x86_64";
#endif

// An offered update: what the check found and what installing needs.
struct Update {
  std::string version;                 // as the feed wrote it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;                     // installer address (https)
  std::string signature;               // base64 of the whole .minisig text
  // Ask the installer to start the program again afterwards, also when it
  // installs nothing; a caller that ends the program for good turns it off.
  bool relaunch = true;
  std::string feed_url;                // the endpoint that offered it
};

// Reads the feed and, when its version is newer than `current_version`
// (semantic-version precedence), the entry for `platform_key`: the
// "platforms" object's entry, or else top-level "url" and "signature".
// Nothing when no newer version is offered.
os::Result<std::optional<Update>> read_feed(std::string_view body, std::string_view current_version,
                                            std::string_view platform_key);

}  // namespace updater
