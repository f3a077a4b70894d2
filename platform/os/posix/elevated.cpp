#include "platform/os/process.hpp"

namespace os {

Result<ElevatedProcess> start_elevated(const std::filesystem::path&, const std::vector<std::string>&) {
  return fail("elevation is not supported on this system");
}

}  // namespace os
