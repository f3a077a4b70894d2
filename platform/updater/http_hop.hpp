// One request of an HTTPS GET, without following a redirect: what each
// system's transport (libcurl, WinHTTP) provides to http_get. Not part of the
// updater's interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/os/result.hpp"
#include "platform/updater/http_get.hpp"

namespace updater {

struct Hop {
  std::string url;     // https, already checked
  HeaderList headers;  // extra headers for this request
  std::string user_agent;
  std::optional<std::filesystem::path> ca_file;
  std::size_t max_bytes = 0;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::steady_clock::time_point deadline;  // for the whole request
};

struct HopAnswer {
  long status = 0;
  std::string body;
  std::optional<std::string> location;  // of a 3xx answer, as sent
};

enum class HopFailure { TimedOut, TooLarge, Other };

struct HopError {
  HopFailure kind = HopFailure::Other;
  std::string detail;  // never a header value
};

os::Result<HopAnswer, HopError> fetch_hop(const Hop& hop);

}  // namespace updater
