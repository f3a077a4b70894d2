// Host parsing and serialisation: domains (through UTS #46), IPv4, IPv6 and
// opaque hosts. Internal to platform/url.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace url::detail {

struct ParsedHost {
  HostKind kind = HostKind::None;
  std::string serialized;
};

// `input` is valid UTF-8 (the parser's buffer); opaque hosts are those of
// non-special URLs.
std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque);

std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace url::detail
