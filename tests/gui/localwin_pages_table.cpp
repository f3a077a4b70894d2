// Tavo's overlay page as the GUI test serves it; extern first so the
// generated const has external linkage.
#include "platform/window-shell/config.hpp"

namespace localwin_gui {
extern const shell::PageTable PAGE_STORE;
}

#include "localwin_gui_pages.cpp"
