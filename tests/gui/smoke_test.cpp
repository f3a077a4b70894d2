// The GUI layer works: a real GTK window on the X display shows what it draws.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace {

constexpr guint8 RED = 0x1f, GREEN = 0xb4, BLUE = 0x6e;
constexpr int WIDTH = 320, HEIGHT = 200;

gboolean paint(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, RED / 255.0, GREEN / 255.0, BLUE / 255.0);
  cairo_paint(cr);
  return TRUE;
}

// Pixels of the test colour in a screenshot of the whole screen.
long count_colour_on_screen() {
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  if (shot == nullptr) return -1;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guint8* pixels = gdk_pixbuf_read_pixels(shot);
  long count = 0;
  for (int y = 0; y < h; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      const guint8* p = row + x * channels;
      if (p[0] == RED && p[1] == GREEN && p[2] == BLUE) ++count;
    }
  }
  g_object_unref(shot);
  return count;
}

TEST(GuiSmoke, WindowContentReachesTheScreen) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display (run under xvfb-run)";
  const long area = static_cast<long>(WIDTH) * HEIGHT;
  EXPECT_LT(count_colour_on_screen(), area / 10) << "the colour is on screen before the window";

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), WIDTH, HEIGHT);
  GtkWidget* canvas = gtk_drawing_area_new();
  g_signal_connect(canvas, "draw", G_CALLBACK(paint), nullptr);
  gtk_container_add(GTK_CONTAINER(window), canvas);
  gtk_widget_show_all(window);

  // Let the window be mapped and drawn; look at the screen until the colour
  // shows, within a bound.
  long seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gdk_display_sync(gdk_display_get_default());
    seen = count_colour_on_screen();
    if (seen >= area * 9 / 10) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(seen, area * 9 / 10) << "the window's colour did not appear on the screen";

  gtk_widget_destroy(window);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
