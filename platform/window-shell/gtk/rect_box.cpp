/*
 * Implements a windowless GtkContainer subclass that keeps its children in one vector, each with
 * its rectangle. rect_box_place fills or updates that vector and queues a resize; GTK then calls
 * the size_allocate handler, which turns the rectangles into allocations. The vector's order is
 * also the order in which forall visits the children, so rect_box_raise restacks a child by moving
 * its entry to the end. An entry and the widget's GTK parent link are added and removed together.
 */
#include "platform/window-shell/gtk/rect_box.hpp"

#include <algorithm>
#include <vector>

namespace {

struct RectChild {
  GtkWidget* widget;
  GdkRectangle rect;
};

// GObject allocates instances as plain memory and runs no C++ constructors, so the vector is held
// by pointer: rect_box_init creates it and rect_box_finalize deletes it. The parent struct must
// stay first for the GTK casts to work.
struct RectBox {
  GtkContainer parent;
  std::vector<RectChild>* children;
};

struct RectBoxClass {
  GtkContainerClass parent_class;
};

GType rect_box_get_type();
#define SHELL_RECT_BOX(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), rect_box_get_type(), RectBox))

G_DEFINE_TYPE(RectBox, rect_box, GTK_TYPE_CONTAINER)

void rect_box_init(RectBox* box) {
  gtk_widget_set_has_window(GTK_WIDGET(box), FALSE);
  box->children = new std::vector<RectChild>();
}

void rect_box_finalize(GObject* object) {
  delete SHELL_RECT_BOX(object)->children;
  G_OBJECT_CLASS(rect_box_parent_class)->finalize(object);
}

// No size of its own: the window's size decides, the children follow it.
void rect_box_preferred_size(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = 0;
}

void rect_box_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  for (const RectChild& child : *SHELL_RECT_BOX(widget)->children) {
    // A hidden child keeps its entry and gets its place in the first allocation after it is shown.
    if (!gtk_widget_get_visible(child.widget)) continue;
    // GTK wants a size request before every allocation.
    GtkRequisition unused;
    gtk_widget_get_preferred_size(child.widget, &unused, nullptr);
    // The box has no GDK window of its own, so a child's position must include the box's offset: a
    // box at x 10 puts a child with x 5 at 15. A width or height of 0 becomes 1.
    GtkAllocation a{allocation->x + child.rect.x, allocation->y + child.rect.y, std::max(child.rect.width, 1),
                    std::max(child.rect.height, 1)};
    gtk_widget_size_allocate(child.widget, &a);
  }
}

void rect_box_add(GtkContainer* container, GtkWidget* widget) {
  shell::gtk::rect_box_place(GTK_WIDGET(container), widget, GdkRectangle{0, 0, 1, 1});
}

void rect_box_remove(GtkContainer* container, GtkWidget* widget) {
  auto* children = SHELL_RECT_BOX(container)->children;
  auto it = std::find_if(children->begin(), children->end(), [&](const RectChild& c) { return c.widget == widget; });
  if (it == children->end()) return;
  // Visibility is read first, because unparenting drops the box's reference and may free the
  // widget.
  bool was_visible = gtk_widget_get_visible(widget);
  children->erase(it);
  gtk_widget_unparent(widget);
  if (was_visible) gtk_widget_queue_resize(GTK_WIDGET(container));
}

void rect_box_forall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data) {
  // The callback may remove children (destroy): walk a copy.
  std::vector<GtkWidget*> widgets;
  for (const RectChild& c : *SHELL_RECT_BOX(container)->children) widgets.push_back(c.widget);
  for (GtkWidget* w : widgets) callback(w, data);
}

GType rect_box_child_type(GtkContainer*) { return GTK_TYPE_WIDGET; }

void rect_box_class_init(RectBoxClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = rect_box_finalize;
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = rect_box_preferred_size;
  widget->get_preferred_height = rect_box_preferred_size;
  widget->size_allocate = rect_box_size_allocate;
  GtkContainerClass* container = GTK_CONTAINER_CLASS(klass);
  container->add = rect_box_add;
  container->remove = rect_box_remove;
  container->forall = rect_box_forall;
  container->child_type = rect_box_child_type;
  gtk_container_class_handle_border_width(container);
}

}  // namespace

namespace shell::gtk {

GtkWidget* rect_box_new() { return GTK_WIDGET(g_object_new(rect_box_get_type(), nullptr)); }

void rect_box_place(GtkWidget* box, GtkWidget* child, GdkRectangle rect) {
  auto* children = SHELL_RECT_BOX(box)->children;
  auto it = std::find_if(children->begin(), children->end(), [&](const RectChild& c) { return c.widget == child; });
  if (it == children->end()) {
    children->push_back({child, rect});
    // Takes the box's reference on the child, sinking a floating one; gtk_widget_unparent gives it
    // back in rect_box_remove.
    gtk_widget_set_parent(child, box);
  } else {
    it->rect = rect;
  }
  gtk_widget_queue_resize(box);
}

void rect_box_raise(GtkWidget* box, GtkWidget* child) {
  auto* children = SHELL_RECT_BOX(box)->children;
  auto it = std::find_if(children->begin(), children->end(), [&](const RectChild& c) { return c.widget == child; });
  if (it == children->end()) return;
  // Later children are drawn last; a child with its own GDK window is
  // stacked by that window.
  RectChild moved = *it;
  // Erasing invalidates the iterator, hence the copy taken before.
  children->erase(it);
  children->push_back(moved);
  if (gtk_widget_get_has_window(child) && gtk_widget_get_realized(child))
    gdk_window_raise(gtk_widget_get_window(child));
  gtk_widget_queue_draw(box);
}

}  // namespace shell::gtk
