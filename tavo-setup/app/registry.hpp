// The uninstall entry "Tavo" as reg prints it, the web view runtime's
// registration, and version comparison with the carried installer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo-setup/app/system.hpp"

namespace tavo_setup {

struct ExistingInstall {
  std::string version;
  std::string location;
  std::string uninstall;
  std::string scope;  // "currentUser" or "allUsers"
  bool operator==(const ExistingInstall&) const = default;
};

struct RegValue {
  std::string name;
  std::string data;
};

struct UninstallRoot {
  std::string_view key;
  std::string_view scope;
};
inline constexpr UninstallRoot UNINSTALL_ROOTS[] = {
    {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "currentUser"},
    {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "allUsers"},
    {"HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "allUsers"},
};
inline constexpr std::string_view PRODUCT_NAME = "Tavo";

inline constexpr std::string_view WEBVIEW_CLIENT_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view WEBVIEW_CLIENT_KEYS[] = {
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\",
    "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\",
    "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\",
};

// The entry of the first block of reg's output whose DisplayName is "Tavo".
std::optional<ExistingInstall> parse_uninstall_query(std::string_view output, std::string_view scope);
std::optional<ExistingInstall> match_uninstall_entry(std::string_view scope, const std::vector<RegValue>& values);
std::optional<ExistingInstall> find_existing_install(SetupSystem& system);

bool webview_runtime_present(SetupSystem& system);

// Walks a dotted version text one piece at a time.
struct VersionPieces {
  std::string_view text;
  std::size_t pos = 0;
  bool done = false;
};
std::optional<std::uint64_t> next_version_piece(VersionPieces& state);
std::vector<std::uint64_t> parse_version(std::string_view text);
// "install", "upgrade", "reinstall" or "downgrade" against PAYLOAD_VERSION.
std::string install_mode(const std::optional<std::string>& version);

// Drops every leading and trailing ASCII/Unicode white space character.
std::string trim_unicode_space(std::string_view text);

}  // namespace tavo_setup
