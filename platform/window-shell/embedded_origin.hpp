// The origin on which the window shell serves a program's embedded pages, and
// the placeholders a page may carry for the per-response nonces.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// A secure custom scheme of the shell's own (never the program's deep-link
// scheme) on a reserved host under ".localhost".
inline constexpr std::string_view EMBEDDED_SCHEME = "shell";
inline constexpr std::string_view EMBEDDED_HOST = "app.localhost";
inline constexpr std::string_view EMBEDDED_ORIGIN = "shell://app.localhost";

// Each occurrence is replaced by a fresh nonce in every response.
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__SHELL_STYLE_NONCE__";
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__SHELL_SCRIPT_NONCE__";

// The URL of an embedded page, e.g. embedded_url("index.html").
inline std::string embedded_url(std::string_view page) {
  std::string out(EMBEDDED_ORIGIN);
  out += '/';
  out += page;
  return out;
}

}  // namespace shell
