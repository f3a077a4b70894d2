#include "platform/os/process.hpp"

namespace os {

Result<ElevatedProcess, OsError> start_elevated(const std::filesystem::path&, const std::vector<std::string>&,
                                                const HeldFile*) {
  return OsError{0, "elevation is not supported on this system"};
}

}  // namespace os
