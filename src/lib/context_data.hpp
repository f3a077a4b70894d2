// The static configuration and resolved permission sets as the build made
// them from tavo.conf.json and capabilities/: one JSON text whose "${name}"
// references to build settings build_context fills in.
#pragma once

#include <string_view>

namespace tavo {

extern const std::string_view CONTEXT_DATA;

}  // namespace tavo
