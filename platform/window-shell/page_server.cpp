/*
 * Turns a URL into the response for one of the pages embedded in the program. The URL is reduced
 * to a decoded path, the path is matched against the page table with fallbacks, and the stored
 * brotli bytes are decompressed. HTML pages can also carry a Content-Security-Policy header. When
 * amending is enabled, fresh nonces go into the body and the same nonces, with the page hashes,
 * into a copy of the configured policy, so body and header belong together. No state is kept
 * between requests.
 */
#include "platform/window-shell/page_server.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/os/random.hpp"
#include "platform/os/utf8.hpp"
#include "platform/window-shell/embedded_origin.hpp"

namespace shell {

namespace {

// Returns -1 for a character that is not a hex digit, which the decoder uses to leave the escape
// as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so the output is not decoded again: "%2541" becomes "%41". Malformed or
// cut-off escapes such as "%zz" or a final "%4" are copied literally.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%2F" this is 2 * 16 + 15 = 47, the character '/'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Matches the suffix case-sensitively; an unlisted ending gets the generic binary type.
std::string mime_of(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> TYPES{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, mime] : TYPES) {
    if (ends_with(key, ext)) return std::string(mime);
  }
  return "application/octet-stream";
}

// Written as decimal digits, the value needs no escaping in HTML or in the policy.
std::string fresh_nonce() {
  std::uint8_t bytes[8];
  os::random_bytes(bytes);
  std::uint64_t n = 0;
  std::memcpy(&n, bytes, sizeof n);
  return std::to_string(n);
}

// Replaces each placeholder occurrence by its own nonce; returns the sources.
std::vector<std::string> replace_nonces(std::string& text, std::string_view placeholder) {
  std::vector<std::string> sources;
  std::size_t pos = 0;
  while ((pos = text.find(placeholder, pos)) != std::string::npos) {
    std::string nonce = fresh_nonce();
    text.replace(pos, placeholder.size(), nonce);
    // Continues after the inserted nonce, since its length may differ from the placeholder's.
    pos += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

void add_sources(Csp& csp, std::string_view directive, const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  for (auto& d : csp) {
    if (d.name == directive) {
      d.sources.insert(d.sources.end(), sources.begin(), sources.end());
      return;
    }
  }
  // Without the directive the page falls back to default-src; a new directive
  // starts from those sources so that adding a hash does not narrow it.
  for (const auto& d : csp) {
    if (d.name == "default-src") {
      CspDirective added{std::string(directive), d.sources};
      added.sources.insert(added.sources.end(), sources.begin(), sources.end());
      // push_back may invalidate the loop's iterators and `d`, so the function must return right
      // after it.
      csp.push_back(std::move(added));
      return;
    }
  }
  // No policy for this kind at all: everything is allowed already.
}

}  // namespace

std::string serialize_csp(const Csp& csp) {
  std::string out;
  for (const auto& d : csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string request_page_path(std::string_view url) {
  std::string_view rest = url;
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  // Skip "scheme://authority".
  if (auto s = rest.find("://"); s != std::string_view::npos) {
    rest = rest.substr(s + 3);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Sanitizing follows decoding because escapes can produce bytes that are not valid UTF-8.
  std::string path = os::sanitize_utf8(percent_decode(rest));
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

// The result points into `table`, which must outlive it unchanged.
const EmbeddedPage* find_page(const PageTable& table, std::string_view path) {
  auto lookup = [&](const std::string& key) -> const EmbeddedPage* {
    for (const auto& page : table.pages) {
      if (page.key == key) return &page;
    }
    return nullptr;
  };
  std::string p(path.empty() ? "index.html" : path);
  // For "docs" the order is "/docs", "/docs.html", "/docs/index.html", "/index.html". The last
  // lets an unknown path open the start page; null means that page is absent too.
  for (const std::string& key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string("/index.html")}) {
    if (const auto* page = lookup(key)) return page;
  }
  return nullptr;
}

EmbeddedResponse serve_embedded(const AppConfig& config, std::string_view url) {
  std::string path = request_page_path(url);
  const EmbeddedPage* page = find_page(config.pages, path);
  EmbeddedResponse response;
  auto not_found = [&] {
    response.status = 500;
    response.mime = "text/plain";
    response.body = "asset not found: " + path;
    return response;
  };
  if (!page) return not_found();
  auto bytes = decompress_brotli(page->brotli);
  if (!bytes) return not_found();
  // Uses the key of the page found, not the requested path, which may lack an extension or have
  // fallen back to the start page.
  response.mime = mime_of(page->key);
  response.body = std::move(bytes.value());
  if (!ends_with(page->key, ".html")) return response;

  // A copy, because the nonces added below belong to this response only.
  Csp csp = config.csp;
  if (config.csp_amend_pages) {
    std::vector<std::string> script = replace_nonces(response.body, SCRIPT_NONCE_PLACEHOLDER);
    std::vector<std::string> style = replace_nonces(response.body, STYLE_NONCE_PLACEHOLDER);
    auto add_hashes = [](std::vector<std::string>& to, const std::vector<PageHash>& hashes, PageHash::Kind kind) {
      for (const auto& h : hashes) {
        if (h.kind == kind) to.push_back(h.source);
      }
    };
    add_hashes(script, page->hashes, PageHash::Kind::Script);
    add_hashes(script, config.pages.global_hashes, PageHash::Kind::Script);
    add_hashes(style, page->hashes, PageHash::Kind::Style);
    add_hashes(style, config.pages.global_hashes, PageHash::Kind::Style);
    add_sources(csp, "script-src", script);
    add_sources(csp, "style-src", style);
  }
  if (!csp.empty()) response.headers.emplace_back("Content-Security-Policy", serialize_csp(csp));
  return response;
}

}  // namespace shell
