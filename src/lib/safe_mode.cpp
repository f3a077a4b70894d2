/*
 * Looks for either flag among the arguments and records a match in SAFE_MODE for later readers.
 */
#include "src/lib/safe_mode.hpp"

namespace tavo {

std::atomic<bool> SAFE_MODE{false};

bool has_safe_mode_arg(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--safe-mode" || arg == "--recovery") {
      SAFE_MODE.store(true);
      return true;
    }
  }
  return false;
}

}  // namespace tavo
