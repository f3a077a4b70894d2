// The URL parser, alone and against a base, and the form decoder.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

// Policies compare serialised URLs, so reading one back must give it again.
void check_serialisation(const url::Url& parsed) {
  const std::string href = parsed.href();
  auto again = url::parse(href);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(again->origin() == parsed.origin());
  (void)parsed.host();
  (void)parsed.pathname();
  (void)parsed.search();
  (void)parsed.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const url::Url BASE = *url::parse("https://user:pw@example.org:8080/a/b/c?q=1#f");
  static const url::Url OPAQUE_BASE = *url::parse("mailto:someone@example.org");

  if (auto parsed = url::parse(input)) check_serialisation(*parsed);
  if (auto parsed = url::parse(input, &BASE)) check_serialisation(*parsed);
  if (auto parsed = url::parse(input, &OPAQUE_BASE)) check_serialisation(*parsed);

  const auto pairs = url::parse_form_urlencoded(input);
  FUZZ_CHECK(url::parse_form_urlencoded(url::serialize_form_urlencoded(pairs)) == pairs);
  return 0;
}
