#include "platform/os/message_box.hpp"

#include <windows.h>

#include "platform/os/win32/win.hpp"

namespace os {

void show_error_box(const std::string& title, const std::string& text) {
  ::MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace os
