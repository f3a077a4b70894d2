// The colour of a window's frame border, where the desktop's window manager
// lets a program choose it (Windows 11). The window is the native handle a
// window backend owns.
#pragma once

#include <cstdint>

#include "platform/os/os_error.hpp"
#include "platform/os/result.hpp"

namespace os {

// `colorref` is 0x00BBGGRR. Fails where the system does not know the
// attribute, or has no such window manager.
Result<void, OsError> set_window_border_colour(void* native_window, std::uint32_t colorref);

}  // namespace os
