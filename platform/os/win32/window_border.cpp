/*
 * Sets a window's border colour through the desktop window manager and passes a refusal on as an
 * error.
 */
#include "platform/os/window_border.hpp"

#include <windows.h>
#include <dwmapi.h>

namespace os {

Result<void, OsError> set_window_border_colour(void* native_window, std::uint32_t colorref) {
  // DWMWA_BORDER_COLOR; older SDK headers do not name it.
  constexpr DWORD BORDER_COLOR_ATTRIBUTE = 34;
  const DWORD value = colorref;
  const HRESULT hr = ::DwmSetWindowAttribute(static_cast<HWND>(native_window), BORDER_COLOR_ATTRIBUTE, &value,
                                             sizeof value);
  // The error carries the HRESULT itself, a negative number, not a GetLastError code.
  if (FAILED(hr)) return os_error(static_cast<int>(hr));
  return {};
}

}  // namespace os
