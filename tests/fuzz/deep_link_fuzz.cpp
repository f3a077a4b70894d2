// The deep-link parser and what a link turns into: the dialog texts and the
// script run in the content surface.
#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/json/strict_json.hpp"
#include "platform/os/utf8.hpp"
#include "src/lib/deep_link_route.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const tavo::DeepLinkPlan plan = tavo::plan_deep_link(input);
  if (const auto* refusal = std::get_if<tavo::DeepLinkRefusal>(&plan)) {
    // Dialog texts must be UTF-8 or the toolkit drops them.
    FUZZ_CHECK(!refusal->message.empty());
    FUZZ_CHECK(os::is_valid_utf8(refusal->message));
    return 0;
  }
  const auto& confirmation = std::get<tavo::DeepLinkConfirmation>(plan);
  FUZZ_CHECK(os::is_valid_utf8(confirmation.message));
  FUZZ_CHECK(confirmation.message.rfind(confirmation.link.label, 0) == 0);
  // The script is a fixed assignment of one JSON string, whatever the link held.
  constexpr std::string_view PREFIX = "window.location.hash = ";
  const std::string_view script = confirmation.script;
  FUZZ_CHECK(script.substr(0, PREFIX.size()) == PREFIX);
  auto route = strict_json::parse(script.substr(PREFIX.size()));
  FUZZ_CHECK(route && route->is_string());
  // The link's value can add no route part or parameter of its own.
  const std::string& hash = route->get_ref<const std::string&>();
  const std::string_view value = std::string_view(hash).substr(hash.find_last_of("/=") + 1);
  FUZZ_CHECK(hash.size() - value.size() == tavo::deep_link_route({confirmation.link.kind, "", ""}).size());
  for (const char c : value) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '%';
    FUZZ_CHECK(safe);
  }
  return 0;
}
