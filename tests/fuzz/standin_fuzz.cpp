// The stand-in computer's description: whatever the file holds, reading it
// throws nothing, and every value it accepts is the file's own, in range.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/json/strict_json.hpp"
#include "platform/os/display_text.hpp"
#include "platform/os/utf8.hpp"
#include "tavo-setup/app/standin_description.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using Json = nlohmann::json;

// A text the description holds as the file says, or as its number's text.
bool same_text(const Json& member, const std::string& text) {
  // Compares the string's content; dump() would add quotes and escapes.
  if (member.is_string()) return member.get_ref<const std::string&>() == text;
  // The number 7 matches "7" and true matches "true"; null, arrays and objects match no text.
  return (member.is_number() || member.is_boolean()) && member.dump() == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Problems come back as faults beside the values that were read, so the checks below run even
  // when there are some.
  const auto d = tavo_setup::read_standin_description(input);
  for (const auto& fault : d.faults) {
    // A fault names members of the file, shown safely.
    FUZZ_CHECK(os::is_valid_utf8(fault));
    FUZZ_CHECK(!os::has_display_control(fault));
  }
  auto parsed = strict_json::parse(input);
  if (!parsed || !parsed->is_object()) {
    // A file that is no JSON object yields exactly one fault and none of these values.
    FUZZ_CHECK(d.faults.size() == 1 && d.registry.empty() && d.exit_codes.empty() && d.env.empty());
    return 0;
  }
  const Json& doc = *parsed;
  for (const auto& [status, code] : d.exit_codes) {
    // JSON keys are text, so status 3 is looked up as "3". at() throws when the file lacks the
    // key, and the uncaught exception ends the run as a failure.
    const Json& member = doc.at("exit_codes").at(std::to_string(status));
    FUZZ_CHECK(member.is_number_unsigned());
    // Compared at 64 bits, so a value wrapped to 32, such as 4294967297 read as 1, would show.
    FUZZ_CHECK(member.get<std::uint64_t>() == code);
  }
  // Two levels must both be set before there is a number to compare.
  if (d.free_bytes && *d.free_bytes) {
    const Json& member = doc.at("free_bytes");
    FUZZ_CHECK(member.is_number_unsigned() && member.get<std::uint64_t>() == **d.free_bytes);
  }
  for (const auto& key : d.registry) {
    const Json& values = doc.at("registry").at(key.path);
    FUZZ_CHECK(values.is_object());
    for (const auto& v : key.values) {
      const Json& member = values.at(v.name);
      if (member.is_object()) {
        // In the object form either member may be absent: no data means empty text, no type means
        // REG_SZ.
        FUZZ_CHECK(member.contains("data") ? same_text(member.at("data"), v.data) : v.data.empty());
        FUZZ_CHECK(member.contains("type") ? same_text(member.at("type"), v.type) : v.type == "REG_SZ");
      } else {
        // The short form gives the data alone, so the type must be the default.
        FUZZ_CHECK(same_text(member, v.data) && v.type == "REG_SZ");
      }
    }
  }
  for (const auto& [name, value] : d.env) {
    const Json& member = doc.at("env").at(name);
    // A name without a value must be an explicit null in the file.
    FUZZ_CHECK(value ? member.is_string() && member.get_ref<const std::string&>() == *value : member.is_null());
  }
  for (const auto& c : d.reg_lossy) FUZZ_CHECK(!c.empty());
  return 0;
}
