/*
 * Shows an error by writing "title: text" to standard error.
 */
#include "platform/os/message_box.hpp"

#include <cstdio>

namespace os {

void show_error_box(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

}  // namespace os
