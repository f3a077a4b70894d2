// Facts about an X11 display that GTK does not tell. Kept apart because the
// X11 headers' macros clash with ordinary C++ names.
#pragma once

#include <vector>

namespace shell::gtk {

// True when the default display is an X11 display without the DRI3
// extension (Xvfb, a remote X server); false otherwise.
bool display_lacks_dri3();

// The hardware codes of the keys held down on the default display now (as
// in GdkEventKey::hardware_keycode); empty when the display cannot tell.
std::vector<unsigned> keys_held_down();

}  // namespace shell::gtk
