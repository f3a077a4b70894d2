// The mode file: reading throws nothing, and a file it accepts holds one of
// the two modes and a time that is the file's own whole number.
#include <cstdint>
#include <string_view>

#include "platform/json/strict_json.hpp"
#include "src/mode/mode.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto stored = tavo::parse_stored(input);
  if (!stored) return 0;
  auto doc = strict_json::parse(input);
  FUZZ_CHECK(doc);
  const nlohmann::json* mode = nullptr;
  const nlohmann::json* time = nullptr;
  if (doc->is_object()) {
    mode = &doc->at("mode");
    time = &doc->at("chosen_at");
  } else {
    FUZZ_CHECK(doc->is_array() && doc->size() == 2);
    mode = &doc->at(0);
    time = &doc->at(1);
  }
  const std::string name(tavo::mode_name(stored->mode));
  FUZZ_CHECK(mode->is_string() ? mode->get_ref<const std::string&>() == name
                               : mode->is_object() && mode->size() == 1 && mode->contains(name));
  if (time->is_number_unsigned()) FUZZ_CHECK(time->get<std::uint64_t>() == stored->chosen_at);
  else FUZZ_CHECK(time->is_number_integer() && stored->chosen_at == 0);
  auto again = tavo::parse_stored(tavo::format_stored(*stored));
  FUZZ_CHECK(again && again->mode == stored->mode && again->chosen_at == stored->chosen_at);
  return 0;
}
