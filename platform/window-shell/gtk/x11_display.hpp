// Facts about an X11 display that GTK does not tell. Kept apart because the
// X11 headers' macros clash with ordinary C++ names.
#pragma once

namespace shell::gtk {

// True when the default display is an X11 display without the DRI3
// extension (Xvfb, a remote X server); false otherwise.
bool display_lacks_dri3();

}  // namespace shell::gtk
