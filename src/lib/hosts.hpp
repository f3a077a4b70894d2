// The host names Tavo's policies compare against. They are build settings
// (TAVO_SERVICE_HOST, TAVO_GATEWAY_DOMAIN, TAVO_MAKER_DOMAIN), whose defaults
// sit under a reserved example domain so that an unconfigured build trusts no
// real site of ours. Tests pass other hosts explicitly.
#pragma once

#include <string>
#include <string_view>

#include "tavo_build_settings.hpp"

namespace tavo {

struct Hosts {
  std::string service_host{build::SERVICE_HOST};      // the hosted web application
  std::string gateway_domain{build::GATEWAY_DOMAIN};  // hosts below it are the sign-in gateway
  std::string maker_domain{build::MAKER_DOMAIN};      // the service host lies below it
};

// True when host ends with "." and domain: the bare domain and a host that
// merely ends with the same letters do not count.
inline bool is_below_domain(std::string_view host, std::string_view domain) {
  return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace tavo
