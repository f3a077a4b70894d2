#include "src/lib/main_window.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "platform/url/url.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "src/lib/content_hooks.hpp"
#include "src/lib/navigation_policy.hpp"

namespace tavo {

namespace {

constexpr shell::Rgba BACKGROUND{10, 10, 14, 255};

// The title-bar page's open menu, if any: the height it asked for, and
// where the picture of the content for its backdrop stands.
struct TitlebarMenu {
  enum class Picture { None, Sent, Shown, Failed };
  double asked = TITLEBAR_HEIGHT;
  Picture picture = Picture::None;
};

os::Result<shell::LogicalSize> logical_inner_size(const shell::Window& window) {
  auto inner = window.inner_size();
  if (!inner) return inner.error();
  auto scale = window.scale_factor();
  if (!scale) return scale.error();
  return shell::LogicalSize{inner->width / *scale, inner->height / *scale};
}

// How tall the title-bar view is now: the bar; while a menu is open the
// whole window once its backdrop shows the content's picture, the bar while
// the picture is on its way, the menu's own height when there is none.
// Never past the window.
double titlebar_height(shell::App& app, const shell::Window& window) {
  auto menu = app.state<TitlebarMenu>();
  if (!menu || menu->asked <= TITLEBAR_HEIGHT || menu->picture == TitlebarMenu::Picture::Sent) return TITLEBAR_HEIGHT;
  auto size = logical_inner_size(window);
  if (!size) return TITLEBAR_HEIGHT;
  const double window_height = std::max(size->height, TITLEBAR_HEIGHT);
  return menu->picture == TitlebarMenu::Picture::Shown ? window_height : std::min(menu->asked, window_height);
}

void place(shell::WebView view, const WebViewBounds& bounds) {
  (void)view.set_position(bounds.position);
  (void)view.set_size(bounds.size);
}

}  // namespace

void layout_webviews(shell::Window& window, double bar_height) {
  auto inner = window.inner_size();
  if (!inner) return;
  auto scale = window.scale_factor();
  if (!scale) return;
  const MainLayout l = main_window_layout(*inner, *scale, bar_height);
  if (auto bar = window.webview(std::string(TITLEBAR_VIEW))) place(*bar, l.titlebar);
  if (auto content = window.webview(std::string(CONTENT_VIEW))) place(*content, l.content);
}

namespace {

// The height the page asks for: the bar, or the bar and its open menu.
double asked_height(const shell::PageEmit& emitted) {
  if (!emitted.payload.is_object()) return TITLEBAR_HEIGHT;
  const auto it = emitted.payload.find("height");
  if (it == emitted.payload.end() || !it->is_number()) return TITLEBAR_HEIGHT;
  const double asked = it->get<double>();
  return std::isfinite(asked) ? std::max(asked, TITLEBAR_HEIGHT) : TITLEBAR_HEIGHT;
}

// The title-bar page opened, changed or closed a menu. An open menu first
// gets a picture of the content surface for its backdrop (one web view cannot
// show through another); once the page shows it, the bar's view covers the
// whole window, so the content looks evenly dimmed and a click anywhere but
// the menu closes it. Without a picture the view grows to the menu alone.
void on_titlebar_menu(shell::App& app, const shell::PageEmit& emitted) {
  if (emitted.webview_label != TITLEBAR_VIEW || emitted.window_label != MAIN_WINDOW) return;
  auto window = app.window(std::string(MAIN_WINDOW));
  if (!window) return;
  auto menu = app.state<TitlebarMenu>();
  auto bar = window->webview(std::string(TITLEBAR_VIEW));
  menu->asked = asked_height(emitted);
  const auto flag = emitted.payload.is_object() ? emitted.payload.find("backdrop") : emitted.payload.end();
  const bool shown = emitted.payload.is_object() && flag != emitted.payload.end() && *flag == true;
  if (menu->asked <= TITLEBAR_HEIGHT) {
    menu->picture = TitlebarMenu::Picture::None;
  } else if (shown && menu->picture != TitlebarMenu::Picture::None) {
    menu->picture = TitlebarMenu::Picture::Shown;
  } else if (menu->picture == TitlebarMenu::Picture::None) {
    auto content = window->webview(std::string(CONTENT_VIEW));
    auto picture = content ? content->picture_url() : os::Result<std::string>(os::fail("no content surface"));
    if (picture && bar && bar->emit(std::string(TITLEBAR_BACKDROP_EVENT), {{"image", *picture}}))
      menu->picture = TitlebarMenu::Picture::Sent;
    else
      menu->picture = TitlebarMenu::Picture::Failed;
  }
  if (menu->asked > TITLEBAR_HEIGHT && bar) (void)bar->raise();
  layout_webviews(*window, titlebar_height(app, *window));
}

}  // namespace

MainLayout main_window_layout(shell::PhysicalSize inner, double scale, double titlebar_height) {
  const double w = inner.width / scale;
  const double h = inner.height / scale;
  MainLayout out;
  out.titlebar = {{0, 0}, {w, titlebar_height}};
  out.content = {{0, TITLEBAR_HEIGHT}, {w, std::max(h - TITLEBAR_HEIGHT, 1.0)}};
  return out;
}

os::Status create_main_window(shell::App& app) {
  shell::WindowOptions options;
  options.label = std::string(MAIN_WINDOW);
  options.title = "Tavo";
  options.inner_size = {1200, 800};
  options.min_inner_size = shell::LogicalSize{380, 560};
  options.decorations = false;
  options.shadow = true;
  options.background = BACKGROUND;
  options.theme = shell::Theme::Dark;
  options.visible = true;
  auto window = app.create_window(options);
  if (!window) return window.error();

  // The real size after creation: display scaling or a restored size may
  // differ from what was asked for.
  auto size = logical_inner_size(*window);
  if (!size) return size.error();
  const double w = size->width;
  const double h = size->height;

  // The bar's page loads after the content's: the engine starts a view's
  // process at its first load, one after the other, and the content's page
  // is what the start waits for.
  shell::WebViewOptions bar;
  bar.label = std::string(TITLEBAR_VIEW);
  bar.position = {0, 0};
  bar.size = {w, TITLEBAR_HEIGHT};
  bar.background = BACKGROUND;
  // It holds the window's own controls and commands: no engine menu, and
  // nothing dropped on it loads (it has no navigation policy).
  bar.app_interface = true;
  auto bar_view = window->add_webview(bar);
  if (!bar_view) return bar_view.error();

  shell::App* handle = &app;
  shell::WebViewOptions content;
  content.label = std::string(CONTENT_VIEW);
  content.url = "index.html";
  content.position = {0, TITLEBAR_HEIGHT};
  content.size = {w, std::max(h - TITLEBAR_HEIGHT, 1.0)};
  content.background = BACKGROUND;
  content.extra_csp = content_frame_policy(Hosts{});
  content.on_navigation = [handle](const shell::NavigationRequest& request) {
    return on_content_navigation(*handle, request);
  };
  content.on_page_load = [handle](const shell::PageLoadEvent& event) { on_content_load(*handle, event); };
  if (auto added = window->add_webview(content); !added) return added.error();
  if (auto loaded = bar_view->navigate(shell::embedded_url("titlebar.html")); !loaded) return loaded.error();

  app.manage(std::make_shared<TitlebarMenu>());
  app.listen(std::string(TITLEBAR_MENU_EVENT), on_titlebar_menu);
  window->on_event([handle, main = *window](const shell::WindowEvent& event) mutable {
    on_main_window_event(*handle, main, event);
  });
  return {};
}

void on_main_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event) {
  // The size in the event is not used: the layout reads the window again.
  if (event.kind == shell::WindowEventKind::Resized || event.kind == shell::WindowEventKind::ScaleFactorChanged)
    layout_webviews(window, titlebar_height(app, window));
}

void reload_content(shell::App& app) {
  if (auto content = app.webview(std::string(CONTENT_VIEW))) (void)content->eval("location.reload()");
}

void navigate_content(shell::App& app, std::string_view text) {
  auto content = app.webview(std::string(CONTENT_VIEW));
  if (!content) return;
  auto url = url::parse(text);
  if (!url) return;
  (void)content->navigate(url->href());
}

void show_main_window(shell::App& app) {
  auto window = app.window(std::string(MAIN_WINDOW));
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace tavo
