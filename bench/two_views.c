/* The floors of Tavo's shape, as small as minimal_webkit.c: one window with
 * two web views, a bar on top and the second view navigated to the app.
 *   two-views URL                        the app is already running at URL
 *   two-views --backend PROGRAM          start PROGRAM first, wait for its
 *                                        ready line, then open the app it serves
 *   two-views --backend PROGRAM --poll   the same, and poll it as Local Mode
 *                                        does (poll_floor.cpp) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

void start_poll_floor(unsigned port, const char* token);

static char* start_backend(const char* program, int poll) {
  char token[65];
  for (int i = 0; i < 64; i += 8) g_snprintf(token + i, 9, "%08x", g_random_int());
  char pid[32];
  g_snprintf(pid, sizeof pid, "%d", (int)getpid());
  char** env = g_get_environ();
  env = g_environ_setenv(env, "TAVO_LOCAL_TOKEN", token, TRUE);
  env = g_environ_setenv(env, "TAVO_PARENT_PID", pid, TRUE);
  char* argv[] = {(char*)program, NULL};
  int out = -1;
  GError* error = NULL;
  /* Not reaped by glib, so spawned directly: the backend stays our child, as
   * Tavo's does, and the bench finds (and ends) it in our process tree. */
  if (!g_spawn_async_with_pipes(NULL, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, NULL, NULL, &out, NULL,
                                &error)) {
    g_printerr("two-views: %s\n", error->message);
    exit(1);
  }
  g_strfreev(env);
  FILE* lines = fdopen(out, "r");
  char line[256];
  while (fgets(line, sizeof line, lines)) {
    unsigned port;
    if (sscanf(line, "TAVO_LOCAL_READY %u", &port) == 1) {
      fclose(lines);
      if (poll) start_poll_floor(port, token);
      return g_strdup_printf("http://127.0.0.1:%u/?local=%s", port, token);
    }
  }
  g_printerr("two-views: the backend ended before it was ready\n");
  exit(1);
}

int main(int argc, char** argv) {
  char* url = NULL;
  if (argc == 2) url = argv[1];
  else if ((argc == 3 || (argc == 4 && strcmp(argv[3], "--poll") == 0)) && strcmp(argv[1], "--backend") == 0) {
    url = start_backend(argv[2], argc == 4);
  } else {
    g_printerr("usage: two-views URL | two-views --backend PROGRAM [--poll]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = webkit_web_view_new();
  gtk_widget_set_size_request(bar, -1, 36);
  GtkWidget* view = webkit_web_view_new();
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(bar), "<body style='margin:0;background:#0a0a0e'></body>", NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
