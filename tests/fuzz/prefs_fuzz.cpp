// The update preferences file: reading throws nothing, and a file it accepts
// gives each field exactly as the file writes it (a number is never cut or
// wrapped), the defaults for the rest.
#include <cstdint>
#include <string_view>

#include "platform/json/strict_json.hpp"
#include "src/updates/prefs.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using Json = nlohmann::json;

// The field `index` of `prefs` against its JSON value (absent: the default).
void check_field(const updates::Prefs& prefs, std::size_t index, const Json* value) {
  const updates::Prefs defaults;
  auto flag = [value](bool got, bool fallback) {
    FUZZ_CHECK(value ? value->is_boolean() && value->get<bool>() == got : got == fallback);
  };
  switch (index) {
    case 0:
      FUZZ_CHECK(value ? value->is_number_unsigned() && value->get<std::uint64_t>() == prefs.interval_hours
                       : prefs.interval_hours == defaults.interval_hours);
      break;
    case 1:
      FUZZ_CHECK(value ? value->is_string() && value->get_ref<const std::string&>() == prefs.channel
                       : prefs.channel == defaults.channel);
      break;
    case 2: flag(prefs.skip_on_metered, defaults.skip_on_metered); break;
    case 3:
      if (!value || value->is_null()) FUZZ_CHECK(!prefs.skipped_version);
      else FUZZ_CHECK(value->is_string() && prefs.skipped_version == value->get<std::string>());
      break;
    case 4: flag(prefs.auto_install, defaults.auto_install); break;
    case 5: flag(prefs.automatic, defaults.automatic); break;
  }
}

constexpr const char* FIELDS[] = {"interval_hours", "channel", "skip_on_metered",
                                  "skipped_version", "auto_install", "automatic"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto prefs = updates::parse_prefs(input);
  if (!prefs) return 0;
  auto doc = strict_json::parse(input);
  FUZZ_CHECK(doc && (doc->is_object() || doc->is_array()));
  for (std::size_t i = 0; i < std::size(FIELDS); ++i) {
    const Json* value = nullptr;
    if (doc->is_object() && doc->contains(FIELDS[i])) value = &doc->at(FIELDS[i]);
    if (doc->is_array() && i < doc->size()) value = &doc->at(i);
    check_field(*prefs, i, value);
  }
  if (doc->is_array()) FUZZ_CHECK(doc->size() <= std::size(FIELDS));
  // What it wrote it reads back the same.
  auto again = updates::parse_prefs(updates::prefs_file_text(*prefs));
  FUZZ_CHECK(again && *again == *prefs);
  return 0;
}
