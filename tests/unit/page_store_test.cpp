// The compiled-in pages: each decompresses to one self-contained document
// whose one inline script hashes to the hash stored with it.
#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <sodium.h>

#include <regex>
#include <set>
#include <string>

#include "platform/window-shell/embedded_origin.hpp"
#include "src/lib/page_store.hpp"
#include "tavo_build_settings.hpp"

namespace {

// Unpacks a whole Brotli stream in steps of up to 4096 bytes. A damaged or cut-off stream ends the
// loop with another result, fails the check at the end and still returns what came out before.
std::string decompress(std::string_view stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const auto* in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t available_in = stream.size();
  // Starts with the value that lets the loop run once; the decoder sets it from then on.
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[4096];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    // The decoder moves in forward and lowers available_in itself, so the input carries on from
    // call to call while the output buffer starts afresh.
    rc = BrotliDecoderDecompressStream(state, &available_in, &in, &available_out, &next_out, nullptr);
    // available_out is the unused rest of the buffer: with 1000 left, 3096 bytes are appended.
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  EXPECT_EQ(rc, BROTLI_DECODER_RESULT_SUCCESS);
  return out;
}

// Builds the form a Content-Security-Policy uses for a script hash, single quotes included, so it
// can be compared directly with the stored source.
std::string sha256_source(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The macro counts the closing zero byte: 32 digest bytes give 44 characters, so the array has
  // 45.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(PageStore, HoldsTheThreePages) {
  std::set<std::string> keys;
  for (const auto& page : tavo::PAGE_STORE.pages) keys.insert(page.key);
  EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/titlebar.html", "/overlay.html"}));
  EXPECT_TRUE(tavo::PAGE_STORE.global_hashes.empty());
}

TEST(PageStore, EachScriptHashesToItsStoredHash) {
  // Group 1 holds the tag's attributes and group 2 the script text. [\s\S] also matches line ends,
  // which a dot would not, and the lazy star stops at the first closing tag.
  const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)", std::regex::icase);
  for (const auto& page : tavo::PAGE_STORE.pages) {
    SCOPED_TRACE(page.key);
    const std::string html = decompress(page.brotli);
    // A browser turns CR LF into LF before it hashes a script, so a carriage return here would
    // make its hash differ from the stored one.
    EXPECT_EQ(html.find('\r'), std::string::npos);
    EXPECT_EQ(html.find("__TAVO_SERVICE_HOST__"), std::string::npos);
    EXPECT_NE(html.find(shell::STYLE_NONCE_PLACEHOLDER), std::string::npos);
    EXPECT_EQ(html.find(shell::SCRIPT_NONCE_PLACEHOLDER), std::string::npos);

    std::vector<std::string> inline_scripts;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
      // A tag with src loads its script from elsewhere and has no text of its own to hash.
      if ((*it)[1].str().find("src") == std::string::npos) inline_scripts.push_back((*it)[2].str());
    }
    ASSERT_EQ(inline_scripts.size(), 1u);
    ASSERT_EQ(page.hashes.size(), 1u);
    EXPECT_EQ(page.hashes[0].kind, shell::PageHash::Kind::Script);
    // The hash covers every character between the tags, blanks and line ends included.
    EXPECT_EQ(page.hashes[0].source, sha256_source(inline_scripts[0]));
  }
}

// A request costs one decompression of one page, and all of them travel in
// the program: each page under 14,000 bytes, the three under 8,000 compressed.
TEST(PageStore, PagesStayUnderTheirSizes) {
  std::size_t compressed = 0;
  for (const auto& page : tavo::PAGE_STORE.pages) {
    SCOPED_TRACE(page.key);
    EXPECT_LT(decompress(page.brotli).size(), 14000u);
    compressed += page.brotli.size();
  }
#ifndef _WIN32  // the Windows build stores its pages uncompressed
  EXPECT_LT(compressed, 8000u);
#endif
}

TEST(PageStore, FirstRunPageNamesTheServiceHost) {
  for (const auto& page : tavo::PAGE_STORE.pages) {
    if (page.key != "/index.html") continue;
    // The quotes are part of the search, so a longer host name that merely contains this one does
    // not match.
    EXPECT_NE(decompress(page.brotli).find("\"" + std::string(tavo::build::SERVICE_HOST) + "\""), std::string::npos);
  }
}

}  // namespace
