// Tavo's embedded pages (first-run, title bar, overlay), compressed at build
// time from shell/ with the hash of each page's one inline script.
#pragma once

#include "platform/window-shell/config.hpp"

namespace tavo {

extern const shell::PageTable PAGE_STORE;

}  // namespace tavo
