// The window-state file: reading throws nothing, and every window it accepts
// has the file's own numbers (none wrapped) within the extents a screen has.
#include <cstdint>
#include <string_view>

#include "platform/json/strict_json.hpp"
#include "platform/window-shell/services/window_state.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

bool same_number(const nlohmann::json& value, std::int64_t n) {
  // The sign test must precede the cast: -1 would become 18446744073709551615 and match that
  // number in the file.
  if (value.is_number_unsigned()) return n >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(n);
  // Negative integers end up here. A fraction or a float such as 1.0 is no integer and matches
  // nothing.
  return value.is_number_integer() && value.get<std::int64_t>() == n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const shell::SavedWindows windows = shell::parse_window_states(input);
  // An empty result leaves nothing to compare, whether or not the input was valid JSON.
  if (windows.empty()) return 0;
  auto doc = strict_json::parse(input);
  FUZZ_CHECK(doc && doc->is_object());
  constexpr std::int64_t MAX = 100000;
  for (const auto& [label, w] : windows) {
    // Goes from the accepted windows to the file, so entries the reader left out are not looked
    // at.
    const nlohmann::json& entry = doc->at(label);
    FUZZ_CHECK(same_number(entry.at("x"), w.x) && same_number(entry.at("y"), w.y));
    FUZZ_CHECK(same_number(entry.at("width"), w.width) && same_number(entry.at("height"), w.height));
    // Positions may be negative, but a width or height must be at least 1.
    FUZZ_CHECK(w.x >= -MAX && w.x <= MAX && w.y >= -MAX && w.y <= MAX);
    FUZZ_CHECK(w.width > 0 && w.width <= MAX && w.height > 0 && w.height <= MAX);
    // JSON values compare by type too, so a 1 in the file does not pass for true.
    FUZZ_CHECK(entry.at("maximized") == w.maximized && entry.at("fullscreen") == w.fullscreen &&
               entry.at("visible") == w.visible);
  }
  // What it writes reads back the same.
  const shell::SavedWindows again = shell::parse_window_states(shell::serialize_window_states(windows));
  // Equal sizes, with at() finding every label below, prove that no window was lost or added.
  FUZZ_CHECK(again.size() == windows.size());
  for (const auto& [label, w] : windows) {
    const auto& b = again.at(label);
    FUZZ_CHECK(b.x == w.x && b.y == w.y && b.width == w.width && b.height == w.height &&
               b.maximized == w.maximized && b.fullscreen == w.fullscreen && b.visible == w.visible);
  }
  return 0;
}
