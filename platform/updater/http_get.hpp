// One HTTPS GET with a size cap and time limits. TLS is always verified
// (against the system store, or on Linux a CA file the caller names; WinHTTP
// knows the system store only, and a CA file there is an error). Redirects are
// followed by hand so that the caller's extra headers, which may carry
// credentials, reach only the first address and never a redirect target.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/result.hpp"

namespace updater {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpGet {
  std::string url;
  HeaderList headers;  // sent to `url` only
  std::string user_agent;
  std::optional<std::filesystem::path> ca_file;
  std::size_t max_bytes = 1 << 20;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};  // whole transfer, redirects included
  int max_redirects = 5;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string url;  // the address that answered, after redirects
};

// Fails on a transport error, a body over the cap or too many redirects; any
// final status is an answer. Error texts never hold header values.
os::Result<HttpAnswer> http_get(const HttpGet& request);

// Whether a header line made of these could be sent as is (a token name; a
// value of visible characters and inner spaces, no line breaks).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

// "scheme://host:port" with the default port filled in and the host in lower
// case; nothing for an address that does not parse.
std::optional<std::string> origin_of(const std::string& url);
// The lower-case scheme of an address; nothing when it does not parse.
std::optional<std::string> scheme_of(const std::string& url);

}  // namespace updater
