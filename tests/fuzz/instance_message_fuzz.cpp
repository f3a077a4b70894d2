// What a second start hands the running instance: the framed message read
// from the channel. Reading throws nothing; an accepted start has a program
// path and texts only, and encodes back to the same start.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/os/utf8.hpp"
#include "platform/window-shell/services/instance_channel.hpp"
#include "platform/window-shell/services/single_instance.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input is what the channel delivers: the length prefix, then the body.
  std::size_t at = 0;
  const shell::ExactReader read = [&](char* out, std::size_t want) {
    if (input.size() - at < want) return shell::ReadEnd::Incomplete;
    std::memcpy(out, input.data() + at, want);
    at += want;
    return shell::ReadEnd::Done;
  };
  auto start = shell::read_instance_message(read);
  if (!start) return 0;
  FUZZ_CHECK(at >= 4 && at - 4 <= shell::MAX_INSTANCE_MESSAGE);
  FUZZ_CHECK(!start->args.empty());
  for (const auto& arg : start->args) FUZZ_CHECK(os::is_valid_utf8(arg));
  FUZZ_CHECK(os::is_valid_utf8(start->working_dir));
  const std::string encoded = shell::encode_instance_message(*start);
  auto again = shell::decode_instance_message(std::string_view(encoded).substr(4));
  FUZZ_CHECK(again && again->args == start->args && again->working_dir == start->working_dir);
  return 0;
}
