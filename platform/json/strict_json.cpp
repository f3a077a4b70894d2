#include "platform/json/strict_json.hpp"

namespace strict_json {

os::Result<Json> parse(std::string_view text, const Json::parser_callback_t& watch, Bom bom) {
  constexpr std::string_view MARK = "\xEF\xBB\xBF";
  if (bom == Bom::Skip && text.starts_with(MARK)) text.remove_prefix(MARK.size());
  // The library would skip a (further) mark by itself; it is not JSON white space.
  if (text.starts_with(MARK)) return os::fail("the JSON text starts with a byte-order mark");
  // The library takes a NUL byte for the end of its input and would ignore
  // whatever follows. No JSON text holds one: strings escape it.
  if (text.find('\0') != std::string_view::npos) return os::fail("the JSON text holds a NUL byte");
  Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded()) return os::fail("the text is not one JSON value");
  return value;
}

}  // namespace strict_json
