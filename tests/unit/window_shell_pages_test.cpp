// Serving the embedded-page origin: lookup, decompression and the
// per-response Content-Security-Policy.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sodium.h>
#endif

#include <optional>
#include <regex>
#include <set>

#include "platform/window-shell/embedded_origin.hpp"
#include "platform/window-shell/page_server.hpp"

namespace shell_test {
// Defined in another translation unit. The table is const, so tests that need a different set of
// pages change the one inside their own AppConfig.
extern const shell::PageTable PAGE_STORE;
}

namespace shell {
namespace {

// Each call builds a separate config, so a test can remove pages or switch options without
// affecting the others.
AppConfig config_with(Csp csp) {
  AppConfig config;
  config.csp = std::move(csp);
  config.pages = shell_test::PAGE_STORE;
  return config;
}

// The order of the directives matters: tests compare the start of the header, and one compares the
// whole header, against this sequence.
AppConfig sample_config() {
  return config_with({{"default-src", {"'self'"}},
                      {"script-src", {"'self'"}},
                      {"connect-src", {"'self'", "https://service.example"}},
                      {"style-src", {"'self'", "'unsafe-inline'"}}});
}

// Names are matched exactly, including letter case, and the first match wins. A missing header
// gives an empty string, so it cannot be told apart from an empty value.
std::string header(const EmbeddedResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

// Returns the whole directive, name included, or an empty string. For "default-src 'self';
// script-src 'self'" the first piece ends at 18, the search goes on at 20, and the rest is
// returned for script-src.
std::string directive(const std::string& csp, const std::string& name) {
  std::size_t pos = 0;
  while (pos < csp.size()) {
    auto end = csp.find("; ", pos);
    std::string d = csp.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Searching backwards from position 0 tests only the start of the piece. The added blank keeps
    // script-src from matching a longer name such as script-src-elem.
    if (d.rfind(name + " ", 0) == 0) return d;
    // The last directive has no separator after it. Without this break, npos + 2 would wrap around
    // to 1 and the loop would scan the same text again without end.
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  return {};
}

// Collects the digits of each nonce source in order, without quotes or prefix, and keeps
// duplicates so that callers can detect them.
std::vector<std::string> nonces(const std::string& text) {
  std::vector<std::string> out;
  std::regex re("'nonce-([0-9]+)'");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Throws for an unknown key, so a renamed fixture page fails the test with its name instead of
// yielding a dangling reference.
const EmbeddedPage& page(const std::string& key) {
  for (const auto& p : shell_test::PAGE_STORE.pages) {
    if (p.key == key) return p;
  }
  throw std::runtime_error("no fixture page " + key);
}

// A path may name its page in full, without ".html", or as a directory holding index.html.
// Anything else gets /index.html rather than no page. Query and fragment play no part, and %62 is
// decoded to "b" before the lookup.
TEST(PageLookup, PathsFindTheirPage) {
  struct Case {
    const char* url;
    const char* key;
  };
  for (const Case& c : std::vector<Case>{
           {"shell://app.localhost/index.html", "/index.html"},
           {"shell://app.localhost/titlebar.html", "/titlebar.html"},
           {"shell://app.localhost/overlay.html", "/overlay.html"},
           {"shell://app.localhost/titlebar", "/titlebar.html"},
           {"shell://app.localhost/overlay", "/overlay.html"},
           {"shell://app.localhost", "/index.html"},
           {"shell://app.localhost/", "/index.html"},
           {"shell://app.localhost/no/such/page.js", "/index.html"},
           {"shell://app.localhost/index.html?mode=local#top", "/index.html"},
           {"shell://app.localhost/titlebar.html?x=1", "/titlebar.html"},
           {"shell://app.localhost/titlebar#frag", "/titlebar.html"},
           {"shell://app.localhost/title%62ar.html", "/titlebar.html"},
           {"shell://app.localhost/titlebar.html/", "/titlebar.html"},
           {"shell://app.localhost/docs", "/docs/index.html"},
           {"shell://app.localhost/docs/", "/docs/index.html"},
           {"shell://app.localhost/docs/index.html", "/docs/index.html"},
       }) {
    // request_page_path drops the leading slash while the keys in the table keep it, so find_page
    // has to bridge the two forms. Testing both calls together covers that agreement.
    const auto* found = find_page(shell_test::PAGE_STORE, request_page_path(c.url));
    ASSERT_NE(found, nullptr) << c.url;
    EXPECT_EQ(found->key, c.key) << c.url;
  }
}

TEST(PageLookup, RequestPath) {
  EXPECT_EQ(request_page_path("shell://app.localhost/a%20b.html?q=%41"), "a b.html");
  EXPECT_EQ(request_page_path("shell://app.localhost/x%FFy"), "x\xEF\xBF\xBDy");  // U+FFFD
  EXPECT_EQ(request_page_path("shell://app.localhost/dir//"), "dir/");          // one "/" only
  // "zz" is not a pair of hex digits, so the percent sign stays as ordinary text.
  EXPECT_EQ(request_page_path("shell://app.localhost/%zz"), "%zz");
}

TEST(PageServing, PageWithItsTypeAndBytes) {
  auto config = sample_config();
  auto r = serve_embedded(config, "shell://app.localhost/titlebar");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "text/html");
  EXPECT_NE(r.body.find("<title>titlebar</title>"), std::string::npos);
  // The placeholder must be gone from the served bytes, since a page that still held it would
  // carry no usable nonce.
  EXPECT_EQ(r.body.find(STYLE_NONCE_PLACEHOLDER), std::string::npos);
}

TEST(PageServing, UnknownPathWithoutFirstPageIs500) {
  auto config = sample_config();
  // /index.html is the answer for unknown paths, so the error can be reached only once it is
  // removed. The message then shows the decoded path, with a blank for %20, and the response has
  // no headers.
  std::erase_if(config.pages.pages, [](const EmbeddedPage& p) { return p.key == "/index.html"; });
  auto r = serve_embedded(config, "shell://app.localhost/missing%20page");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.mime, "text/plain");
  EXPECT_EQ(r.body, "asset not found: missing page");
  EXPECT_TRUE(r.headers.empty());
}

TEST(PageServing, CorruptStreamIsNotServed) {
  auto config = sample_config();
  // The page is found but its bytes cannot be decompressed. That must end as status 500 and not as
  // a page with broken or empty content.
  config.pages.pages = {EmbeddedPage{"/index.html", "not brotli at all", {}}};
  EXPECT_EQ(serve_embedded(config, "shell://app.localhost/").status, 500);
  EXPECT_FALSE(decompress_brotli("\x1b\x03").ok());
}

// Streams of uncompressed blocks, as the Windows build embeds its pages, read
// the same by both decoders; a stream that breaks the format reads nowhere.
TEST(PageServing, StoredStreams) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // The s suffix on the rows keeps the bytes after a zero, where a plain C string would end. The
    // literals are split before the letters because "\x10abc" would read a, b and c as more hex
    // digits.
    std::string stream;
    // nullopt means the stream must be refused, while an empty string means it decodes to zero
    // bytes.
    std::optional<std::string> bytes;
  } cases[] = {
      {"empty", "\x06", ""},
      {"one block", "\x20\x00\x10" "abc\x03"s, "abc"},
      {"made by the brotli program", "\x0f\x02\x80" "hello\x03"s, "hello"},
      {"cut inside the block", "\x20\x00\x10" "ab"s, std::nullopt},
      {"padding not zero", "\x20\x00\x30" "abc\x03"s, std::nullopt},
      {"no last block", "\x20\x00\x10" "abc"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decompress_brotli(c.stream);
    ASSERT_EQ(got.ok(), c.bytes.has_value()) << (got.ok() ? *got : got.error().message);
    if (got) {
      EXPECT_EQ(*got, *c.bytes);
    }
  }
  // A compressed stream needs the brotli library, which the Windows build lacks.
  const std::string compressed("\x1f\x22\x00\xf8\x8d\x94\x6e\xde\x44\x55\x86\x96\x6c\x20\x6f\x41\x4f\x1c\xe0\x71", 20);
  // The explicit length of 20 is needed because the stream contains a zero byte, which would
  // otherwise cut it to two bytes.
  auto got = decompress_brotli(compressed);
#ifdef _WIN32
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message,
            "invalid brotli stream: compressed blocks need the brotli library, which this build lacks");
#else
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, "hello hello hello hello hello hello");
#endif
}

// Serving a page adds its script hash after the configured script-src sources and a nonce after
// the style-src ones. The other directives keep their text and place.
TEST(PagePolicy, ConfiguredDirectivesPlusHashAndOneFreshStyleNonce) {
  auto config = sample_config();
  auto r = serve_embedded(config, "shell://app.localhost/index.html");
  std::string csp = header(r, "Content-Security-Policy");
  const std::string hash = page("/index.html").hashes.at(0).source;
  EXPECT_EQ(csp.rfind("default-src 'self'; ", 0), 0u) << csp;
  EXPECT_EQ(directive(csp, "script-src"), "script-src 'self' " + hash);
  EXPECT_EQ(directive(csp, "connect-src"), "connect-src 'self' https://service.example");
  auto style = directive(csp, "style-src");
  EXPECT_EQ(style.rfind("style-src 'self' 'unsafe-inline' 'nonce-", 0), 0u) << style;
  // Reads the whole header and not just style-src, so a nonce that slipped into another directive
  // would raise the count above one.
  auto in_header = nonces(csp);
  ASSERT_EQ(in_header.size(), 1u) << csp;
  // The page carries the same nonce the header admits.
  EXPECT_NE(r.body.find("nonce=\"" + in_header[0] + "\""), std::string::npos);

  // The set starts with the first nonce, and insert reports false for a value already present, so
  // six responses must give six different nonces.
  std::set<std::string> seen{in_header[0]};
  for (int i = 0; i < 5; ++i) {
    auto again = nonces(header(serve_embedded(config, "shell://app.localhost/index.html"), "Content-Security-Policy"));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(seen.insert(again[0]).second) << "nonce repeated: " << again[0];
  }
}

// The overlay page gives two nonces. Both must appear in style-src and in the body, or one style
// block would be blocked.
TEST(PagePolicy, EveryPlaceholderGetsItsOwnNonce) {
  auto config = sample_config();
  auto r = serve_embedded(config, "shell://app.localhost/overlay.html");
  auto found = nonces(directive(header(r, "Content-Security-Policy"), "style-src"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0], found[1]);
  for (const auto& n : found) EXPECT_NE(r.body.find("nonce=\"" + n + "\""), std::string::npos);
}

#ifndef _WIN32  // the hashes come from the build, the same on every system
TEST(PagePolicy, ServedScriptHashesToItsHeaderHash) {
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so
  // anything from 0 up is fine.
  ASSERT_GE(sodium_init(), 0);
  auto config = sample_config();
  for (const char* url : {"shell://app.localhost/", "shell://app.localhost/titlebar", "shell://app.localhost/overlay"}) {
    auto r = serve_embedded(config, url);
    auto open = r.body.find("<script>");
    auto close = r.body.find("</script>");
    ASSERT_NE(open, std::string::npos);
    // The 8 is the length of "<script>". A browser hashes exactly the text between the tags,
    // blanks and newlines included. Hashing the served body also shows that filling in nonces left
    // the script unchanged.
    std::string script = r.body.substr(open + 8, close - open - 8);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    // The length macro counts the closing zero byte: 32 digest bytes become 44 characters, so the
    // buffer holds 45.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    auto script_src = directive(header(r, "Content-Security-Policy"), "script-src");
    EXPECT_EQ(script_src, std::string("script-src 'self' 'sha256-") + b64 + "'") << url;
  }
}
#endif

// Once a policy has a script-src, browsers no longer consult default-src for scripts. The added
// directive must therefore repeat the default sources before the hash, or scripts from 'self'
// would be blocked. A style-src with a nonce is created too, and default-src itself stays as
// configured.
TEST(PagePolicy, MissingScriptSrcStartsFromDefaultSrc) {
  auto config = config_with({{"default-src", {"'self'", "data:"}}});
  auto csp = header(serve_embedded(config, "shell://app.localhost/"), "Content-Security-Policy");
  EXPECT_EQ(directive(csp, "script-src"), "script-src 'self' data: " + page("/index.html").hashes.at(0).source);
  EXPECT_EQ(nonces(directive(csp, "style-src")).size(), 1u);
  EXPECT_EQ(csp.rfind("default-src 'self' data:; ", 0), 0u);
}

TEST(PagePolicy, AmendmentOffSendsTheConfiguredPolicy) {
  auto config = sample_config();
  // With the option off, neither hash nor nonce is added, and the directives are joined by "; " in
  // their configured order.
  config.csp_amend_pages = false;
  auto r = serve_embedded(config, "shell://app.localhost/");
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; connect-src 'self' https://service.example; "
            "style-src 'self' 'unsafe-inline'");
}

}  // namespace
}  // namespace shell
