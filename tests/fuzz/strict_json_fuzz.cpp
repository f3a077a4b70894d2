// The strict reader of outside JSON, and the readers built on it: update
// preferences, the mode file and the local backend's window answers.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/strict_json.hpp"
#include "src/local/window_requests.hpp"
#include "src/mode/mode.hpp"
#include "src/updates/prefs.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

void check_file_readers(std::string_view input) {
  // What a reader accepts, written back in its own format, reads the same.
  if (auto prefs = updates::parse_prefs(input)) {
    auto again = updates::parse_prefs(updates::prefs_file_text(*prefs));
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == *prefs);
  }
  if (auto stored = tavo::parse_stored(input)) {
    auto again = tavo::parse_stored(tavo::format_stored(*stored));
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->mode == stored->mode && again->chosen_at == stored->chosen_at);
  }
}

void check_backend_answer(std::string_view input) {
  auto answer = tavo::parse_backend_json(input);
  if (!answer) return;
  (void)tavo::overlay_wanted(*answer);
  if (auto dock = tavo::dock_request(*answer)) {
    FUZZ_CHECK(tavo::dock_url_allowed(dock->url_text));
    FUZZ_CHECK(dock->w >= tavo::DOCK_MIN_EXTENT && dock->w <= tavo::DOCK_MAX_EXTENT);
    FUZZ_CHECK(dock->h >= tavo::DOCK_MIN_EXTENT && dock->h <= tavo::DOCK_MAX_EXTENT);
    FUZZ_CHECK(dock->x >= -tavo::DOCK_MAX_EXTENT && dock->x <= tavo::DOCK_MAX_EXTENT);
    FUZZ_CHECK(dock->y >= -tavo::DOCK_MAX_EXTENT && dock->y <= tavo::DOCK_MAX_EXTENT);
  }
  for (const auto& item : tavo::preview_items(*answer)) {
    FUZZ_CHECK(tavo::is_preview_id(item.id));
    FUZZ_CHECK(tavo::preview_url_allowed(item.url, item.port));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_file_readers(input);
  check_backend_answer(input);
  auto value = strict_json::parse(input);
  const bool marked = input.starts_with("\xEF\xBB\xBF");
  // Refusing the mark changes nothing but for a text that starts with it.
  FUZZ_CHECK(strict_json::parse(input, nullptr, strict_json::Bom::Refuse).ok() == (value.ok() && !marked));
  if (!value) return 0;
  FUZZ_CHECK(input.find('\0') == std::string_view::npos);
  if (marked) FUZZ_CHECK(!input.substr(3).starts_with("\xEF\xBB\xBF"));
  // What was accepted can be written out and reads back as the same value.
  const std::string text = value->dump();
  auto again = strict_json::parse(text);
  FUZZ_CHECK(again);
  FUZZ_CHECK(*again == *value);
  return 0;
}
