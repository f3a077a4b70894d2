// The static configuration a program hands to the window shell: identity,
// content security policy, its embedded pages and the resolved command
// grants. Built once at start and only read afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/window-shell/window_options.hpp"

namespace shell {

// One directive of a content security policy, e.g. {"script-src", {"'self'"}}.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};
using Csp = std::vector<CspDirective>;  // in order
// "name source source; name source"
std::string serialize_csp(const Csp& csp);

// A policy hash of an element of a page, in source form ("'sha256-…'").
struct PageHash {
  enum class Kind { Script, Style } kind;
  std::string source;
};

// One embedded page: the key ("/index.html"), its bytes as one brotli stream,
// and its hashes.
struct EmbeddedPage {
  std::string key;
  std::string_view brotli;
  std::vector<PageHash> hashes;
};

struct PageTable {
  std::vector<EmbeddedPage> pages;
  std::vector<PageHash> global_hashes;
};

// A grant of the resolved permission data: a local grant admits pages of the
// embedded-page origin; a remote one pages whose URL matches one of
// `remote_urls` (glob patterns).
struct Grant {
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> windows;   // label glob patterns
  std::vector<std::string> webviews;  // label glob patterns
};

struct ResolvedAcl {
  std::map<std::string, std::vector<Grant>> allowed;  // command key → grants
  std::map<std::string, std::vector<Grant>> denied;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4
};

// A window the shell creates at start, before the setup routine runs, with
// one web view of the same label filling it.
struct WindowDeclaration {
  WindowOptions window;
  std::string url;  // an embedded page ("index.html") or an absolute URL
  bool app_interface = false;  // as WebViewOptions::app_interface
};

struct AppConfig {
  Identity identity;
  std::vector<WindowDeclaration> windows;  // in creation order
  Csp csp;                    // the policy of the embedded pages
  bool csp_amend_pages = true;  // add page hashes and nonces when serving
  // The page-side bridge in every page the web views load; without it pages
  // have no way to the program.
  bool global_bridge = true;
  PageTable pages;
  ResolvedAcl acl;
  // Settings of the services by name ("updater" → its JSON object).
  std::map<std::string, nlohmann::json> services;
  std::optional<RgbaImage> default_window_icon;
};

}  // namespace shell
