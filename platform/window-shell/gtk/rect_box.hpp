// A GTK container that places each child at its own rectangle (logical
// pixels, relative to the container). Unlike GtkFixed it asks for no size of
// its own, so its children never become the window's minimum size.
#pragma once

#include <gtk/gtk.h>

namespace shell::gtk {

GtkWidget* rect_box_new();
// Adds `child` at `rect`, or moves it there when it is already a child.
void rect_box_place(GtkWidget* box, GtkWidget* child, GdkRectangle rect);
// Draws `child` above the box's other children.
void rect_box_raise(GtkWidget* box, GtkWidget* child);

}  // namespace shell::gtk
