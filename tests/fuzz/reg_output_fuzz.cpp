// What TavoSetup reads from reg.exe: the uninstall entry's key blocks and the
// version it compares with the carried installer.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/utf8.hpp"
#include "tavo-setup/app/registry.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As find_existing_install reads it.
  const std::string output = os::sanitize_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  // The parser below gets the untrimmed output; this copy only shows that one pass of trimming
  // leaves nothing for a second.
  const std::string trimmed = tavo_setup::trim_unicode_space(output);
  FUZZ_CHECK(tavo_setup::trim_unicode_space(trimmed) == trimmed);

  auto entry = tavo_setup::parse_uninstall_query(output, "currentUser");
  // Output without a usable entry is an ordinary outcome, so the checks below hold only for
  // entries the parser returned.
  if (!entry) return 0;
  FUZZ_CHECK(entry->scope == "currentUser");
  FUZZ_CHECK(tavo_setup::trim_unicode_space(entry->version) == entry->version);
  FUZZ_CHECK(tavo_setup::trim_unicode_space(entry->uninstall) == entry->uninstall);
  // The empty test comes first because front() and back() need a character. A quote left at either
  // end fails.
  FUZZ_CHECK(entry->location.empty() || (entry->location.front() != '"' && entry->location.back() != '"'));
  FUZZ_CHECK(os::is_valid_utf8(entry->version) && os::is_valid_utf8(entry->location));
  // Any version text, even an empty one, must map to one of these three modes.
  const std::string mode = tavo_setup::install_mode(entry->version);
  FUZZ_CHECK(mode == "upgrade" || mode == "reinstall" || mode == "downgrade");
  return 0;
}
