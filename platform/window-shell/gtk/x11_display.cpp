/*
 * Asks the X server directly, through GDK's default display, about one extension and the keyboard
 * state; on other kinds of display the two functions return false and an empty list.
 */
#include "platform/window-shell/gtk/x11_display.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace shell::gtk {

bool display_lacks_dri3() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  int opcode = 0, event = 0, error = 0;
  return !XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error);
#else
  return false;
#endif
}

std::vector<unsigned> keys_held_down() {
  std::vector<unsigned> keys;
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return keys;
  char map[32] = {};
  XQueryKeymap(gdk_x11_display_get_xdisplay(display), map);
  // The map holds one bit per key code: code 38 is bit 6 of byte 4.
  for (unsigned code = 0; code < 256; ++code)
    if (map[code / 8] & (1 << (code % 8))) keys.push_back(code);
#endif
  return keys;
}

}  // namespace shell::gtk
