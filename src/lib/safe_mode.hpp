// Safe mode: started with "--safe-mode" or "--recovery". The shell turns
// nothing off itself; it reports the flag to pages, shows it in the tray
// tooltip and passes it to the local backend.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace tavo {

// Goes from false to true at most once, during start-up; never cleared.
extern std::atomic<bool> SAFE_MODE;

// True at the first argument (program path included) that is exactly
// "--safe-mode" or "--recovery"; then SAFE_MODE is set. Otherwise false and
// SAFE_MODE is left as it was.
bool has_safe_mode_arg(const std::vector<std::string>& args);

}  // namespace tavo
