// Semantic versions (major.minor.patch[-pre-release][+build]): parsing,
// precedence for "is this newer", and exact equality for signature binding.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // ignored by precedence

  bool operator==(const SemVer&) const = default;  // every part, build included
};

// Strict parse: no leading zeros in numbers, no empty identifiers, no spaces.
std::optional<SemVer> parse_semver(std::string_view text);

// Drops every leading 'v', then parses.
std::optional<SemVer> parse_version_tag(std::string_view text);

// Precedence order; build metadata does not count.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace updater
