// Stand-ins for neighbouring pieces that are not in the tree yet.
#include "platform/url/url.hpp"
#include "src/lib/pending_neighbours.hpp"
#include "src/lib/shell_state.hpp"
#include "src/lib/update_services.hpp"

namespace tavo {

// Stops at the first step that fails and returns its error. The two webviews share the 800 high
// window without overlap: the title bar takes 36 and "content" starts at 36 with the remaining
// 764, so change these numbers together.
os::Status create_main_window(shell::App& app) {
  shell::WindowOptions options;
  options.label = "main";
  options.title = "Tavo";
  options.inner_size = {1200, 800};
  options.decorations = false;
  auto window = app.create_window(options);
  if (!window) return window.error();
  auto titlebar = window->add_webview(shell::WebViewOptions{"titlebar", "titlebar.html", {0, 0}, {1200, 36}});
  if (!titlebar) return titlebar.error();
  auto content = window->add_webview(shell::WebViewOptions{"content", "index.html", {0, 36}, {1200, 764}});
  if (!content) return content.error();
  return {};
}

void show_main_window(shell::App& app) {
  auto main = app.window("main");
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

// Does nothing if "content" is gone or the address does not parse, so the current page stays.
void navigate_content(shell::App& app, const std::string& url) {
  auto content = app.webview("content");
  if (!content || !url::parse(url)) return;
  (void)content->navigate(url);
}

// Without a "content" webview there is nothing to reload and the call has no effect.
void reload_content(shell::App& app) {
  if (auto content = app.webview("content")) (void)content->eval("location.reload()");
}

}  // namespace tavo
