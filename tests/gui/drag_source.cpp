// A second X client for the drag-and-drop tests: a small window that offers
// one URI (a link or a file) to whatever it is dragged onto, as a file
// manager or a browser would.
//   drag-source TITLE X Y URI
// Prints "ready" once the window is on screen and "ended" after each drag.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

namespace {

std::string URI;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (info == 0) {
    gchar* uris[] = {const_cast<gchar*>(URI.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, URI.c_str(), -1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: drag-source TITLE X Y URI\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  URI = argv[4];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                              {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 1},
                              {const_cast<gchar*>("text/plain"), 0, 1}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 3, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::printf("ended\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::printf("ready\n");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
