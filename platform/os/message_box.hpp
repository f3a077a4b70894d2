// A blocking error message with one OK button and no owner window, for a
// program that has no window of its own to show it in.
#pragma once

#include <string>

namespace os {

// Returns once the user has closed it. Where the system has no such dialog
// (no desktop), the text goes to standard error instead.
void show_error_box(const std::string& title, const std::string& text);

}  // namespace os
