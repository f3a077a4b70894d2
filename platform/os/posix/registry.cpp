/*
 * Answers every registry read with a failure of code 0.
 */
#include "platform/os/registry.hpp"

namespace os {

Result<std::string, OsError> read_registry_text(const std::string&, const std::string&) {
  return OsError{0, "this system has no registry"};
}

}  // namespace os
