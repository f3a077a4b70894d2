#include "platform/os/window_border.hpp"

namespace os {

// The border belongs to the window manager here.
Result<void, OsError> set_window_border_colour(void*, std::uint32_t) {
  return OsError{0, "the window border colour cannot be set on this system"};
}

}  // namespace os
