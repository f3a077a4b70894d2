// Answers requests on the embedded-page origin from the program's page table:
// path lookup with its fallbacks, per-request brotli decompression, and a
// Content-Security-Policy with the page's hashes and fresh nonces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/window-shell/backend.hpp"
#include "platform/window-shell/config.hpp"

namespace shell {

// The page path of a request URL: no query or fragment, one trailing "/"
// removed, percent-decoded (invalid UTF-8 becomes U+FFFD), no leading "/".
std::string request_page_path(std::string_view url);

// The key that serves a page path: "/path", "/path.html", "/path/index.html",
// then "/index.html"; none when the table has none of them.
const EmbeddedPage* find_page(const PageTable& table, std::string_view path);

os::Result<std::string> decompress_brotli(std::string_view stream);

// One response: the page with its nonces, or 500 "asset not found: {path}".
EmbeddedResponse serve_embedded(const AppConfig& config, std::string_view url);

}  // namespace shell
