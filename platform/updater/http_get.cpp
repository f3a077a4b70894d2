/*
 * Fetches an https address, following redirects itself, one fetch_hop call per address. Each
 * address in the chain passes the same scheme check, and all of them share one deadline. The
 * header checks and the scheme and origin helpers are separate functions that http_get's callers
 * can use on their own input.
 */
#include "platform/updater/http_get.hpp"

#include <algorithm>
#include <cctype>

#include "platform/os/display_text.hpp"
#include "platform/updater/http_hop.hpp"
#include "platform/url/url.hpp"

namespace updater {
namespace {

bool is_tchar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An address as an error text names it: it may come from the feed or a
// redirect, and the text ends up in a dialog.
std::string shown(const std::string& url) { return os::display_text(url); }

}  // namespace

bool is_valid_header_name(std::string_view name) {
  // The cast matters: isalnum is undefined for negative values, which a plain char can hold.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// An empty value is valid. Spaces and tabs may stand inside but not at either end, so "a b" passes
// and " a" does not. Control characters such as CR and LF, which would end the header line, are
// refused.
bool is_valid_header_value(std::string_view value) {
  auto vchar = [](unsigned char c) { return (c >= 0x21 && c <= 0x7E) || c >= 0x80; };
  for (unsigned char c : value)
    if (!vchar(c) && c != ' ' && c != '\t') return false;
  if (!value.empty() && (!vchar(static_cast<unsigned char>(value.front())) ||
                         !vchar(static_cast<unsigned char>(value.back()))))
    return false;
  return true;
}

std::optional<std::string> scheme_of(const std::string& url) {
  auto u = url::parse(url);
  if (!u) return std::nullopt;
  return u->scheme();
}

std::optional<std::string> origin_of(const std::string& url) {
  auto u = url::parse(url);
  if (!u || u->hostname().empty()) return std::nullopt;
  // The scheme's default port is filled in, so an https address without a port and one with port
  // 443 have the same origin.
  auto port = u->port_number() ? u->port_number() : url::default_port(u->scheme());
  if (!port) return std::nullopt;
  return u->scheme() + "://" + u->hostname() + ":" + std::to_string(*port);
}

os::Result<HttpAnswer> http_get(const HttpGet& request) {
  Hop hop;
  hop.user_agent = request.user_agent;
  hop.ca_file = request.ca_file;
  hop.max_bytes = request.max_bytes;
  hop.connect_timeout = request.connect_timeout;
  // A fixed point in time, set once, so redirects use up the request's timeout instead of renewing
  // it.
  hop.deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string url = request.url;
  // `count` is the number of redirects followed so far.
  for (int count = 0;; ++count) {
    // Checked in each round, so a redirect to plain http is refused before anything is sent there.
    if (scheme_of(url) != std::optional<std::string>("https"))
      return os::fail("refused to fetch " + shown(url) + ": only https addresses are allowed");
    if (std::chrono::steady_clock::now() >= hop.deadline) return os::fail("the request to " + shown(url) + " timed out");
    hop.url = url;
    // Extra headers only on the first request: a redirect may lead anywhere.
    hop.headers = count == 0 ? request.headers : HeaderList{};
    auto answer = fetch_hop(hop);
    if (!answer) {
      const HopError& e = answer.error();
      switch (e.kind) {
        case HopFailure::TimedOut: return os::fail("the request to " + shown(url) + " timed out");
        case HopFailure::TooLarge:
          return os::fail("the answer from " + shown(url) + " is larger than the limit of " +
                          std::to_string(request.max_bytes) + " bytes");
        case HopFailure::Other: return os::fail("the request to " + shown(url) + " failed: " + os::display_text(e.detail));
      }
    }
    // A 3xx answer without a location, such as 304, is returned to the caller like any other.
    if (answer->status >= 300 && answer->status < 400 && answer->location) {
      // With max_redirects at 5, five redirects are followed and a sixth is an error; 0 refuses
      // the first.
      if (count >= request.max_redirects) return os::fail("too many redirects from " + shown(request.url));
      // The location may be relative, so it is resolved against the address that sent it.
      auto next = url::parse(*answer->location, url);
      if (!next) return os::fail("the redirect from " + shown(url) + " leads to an address that does not parse");
      url = next->href();
      continue;
    }
    // Error statuses such as 404 also arrive here as an answer, so the caller must check the
    // status. The address returned is the last one fetched.
    return HttpAnswer{answer->status, std::move(answer->body), url};
  }
}

}  // namespace updater
