// The configuration the start-up tests build the application with.
#pragma once

#include "platform/window-shell/config.hpp"

namespace tavo::testing {

shell::AppConfig startup_config();

}  // namespace tavo::testing
