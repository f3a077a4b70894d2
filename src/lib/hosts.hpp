// The host names Tavo's policies compare against. The service host and the
// access gateway domain are build settings; the defaults sit under a reserved
// example domain so that an unconfigured build trusts no real site of ours.
#pragma once

#include <string>
#include <string_view>

namespace tavo {

struct Hosts {
  std::string service_host = "app.tavo.example";        // the hosted web application
  std::string gateway_domain = "gateway.tavo.example";  // hosts below it are the sign-in gateway
  std::string maker_domain = "tavo.example";            // the service host lies below it
};

// True when host ends with "." and domain: the bare domain and a host that
// merely ends with the same letters do not count.
inline bool is_below_domain(std::string_view host, std::string_view domain) {
  return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace tavo
