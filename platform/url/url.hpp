// URLs parsed by the WHATWG URL Standard's basic URL parser, with the
// standard's attribute getters. Policies compare the parsed, serialised parts
// byte for byte, so this parser must read a URL the way a browser engine does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

enum class HostKind { None, Domain, IPv4, IPv6, Opaque, Empty };

class Url {
 public:
  // The standard's attributes (as URL objects in a browser report them).
  std::string href() const;
  std::string origin() const;     // "null" for an opaque origin
  std::string protocol() const;   // scheme + ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;       // hostname + ":" + port when a port is set
  std::string hostname() const;   // serialised host ("[...]" for IPv6)
  std::string port() const;       // "" when none (a default port is none)
  std::string pathname() const;
  std::string search() const;     // "" or "?" + query
  std::string hash() const;       // "" or "#" + fragment

  // The parts as data.
  const std::string& scheme() const { return scheme_; }  // lower case, no ":"
  HostKind host_kind() const { return host_kind_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  const std::vector<std::string>& path_segments() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  friend class Parser;

 private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;  // serialised host, empty for None/Empty
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // one element holding the opaque path when opaque_path_
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser with an optional base; nothing on failure. Runs in time
// linear in the input's length for any bytes (invalid UTF-8 is decoded lossily).
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
std::optional<Url> parse(std::string_view input, std::string_view base);

// The default port of a special scheme; nothing for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// application/x-www-form-urlencoded.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace url
