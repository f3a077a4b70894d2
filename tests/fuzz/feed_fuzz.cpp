// The update feed reader.
#include <cstdint>
#include <string_view>

#include "platform/updater/feed.hpp"
#include "platform/updater/semver.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = updater::read_feed(input, "1.0.0", "windows-x86_64");
  // The outer layer says whether the feed could be read, the inner whether it holds an offer.
  if (!read || !*read) return 0;
  // Only a newer version is offered.
  const auto& update = **read;
  auto offered = updater::parse_version_tag(update.version);
  FUZZ_CHECK(offered);
  // Strictly greater: 1.0.0 is the installed version given above, so offering it again would break
  // the property.
  FUZZ_CHECK(updater::compare_precedence(*offered, *updater::parse_version_tag("1.0.0")) > 0);
  return 0;
}
