// The demo program's window on the headless backend: two embedded pages laid
// out in one frameless window, and laid out again when it is resized.
#include <gtest/gtest.h>

#include "tests/fixtures/shell_demo.hpp"
#include "tests/integration/window_shell_harness.hpp"

namespace {

using shell::testing::Harness;

void expect_bounds(const shell::headless::WebViewRecord& v, double x, double y, double w, double h) {
  EXPECT_DOUBLE_EQ(v.position.x, x) << v.label;
  EXPECT_DOUBLE_EQ(v.position.y, y) << v.label;
  EXPECT_DOUBLE_EQ(v.size.width, w) << v.label;
  EXPECT_DOUBLE_EQ(v.size.height, h) << v.label;
}

TEST(Demo, TwoPagesInOneFramelessWindowFollowItsSize) {
  Harness h;
  auto app = shell_demo::build_demo(h.backend, {"shell_demo"});
  ASSERT_TRUE(app.ok()) << app.error().message;
  h.app = std::move(app.value());
  h.start_built();
  auto& b = *h.backend;

  auto window = b.window("demo");
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(window->options.decorations);
  EXPECT_EQ(b.webview("titlebar")->url, "shell://app.localhost/titlebar.html");
  EXPECT_EQ(b.webview("content")->url, "shell://app.localhost/index.html");
  expect_bounds(*b.webview("titlebar"), 0, 0, 900, 36);
  expect_bounds(*b.webview("content"), 0, 36, 900, 564);

  b.resize("demo", {1200, 800});
  expect_bounds(*b.webview("titlebar"), 0, 0, 1200, 36);
  expect_bounds(*b.webview("content"), 0, 36, 1200, 764);
  b.set_scale_factor("demo", 2);  // same logical size on a denser screen
  expect_bounds(*b.webview("content"), 0, 36, 1200, 764);
  b.resize("demo", {1200, 800});  // device pixels
  expect_bounds(*b.webview("content"), 0, 36, 600, 364);

  // Both pages are served with their policy.
  auto page = b.fetch("shell://app.localhost/titlebar.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("data-shell-drag-region"), std::string::npos);
}

TEST(Demo, PagesReachOnlyWhatTheirWebViewIsGranted) {
  Harness h;
  auto app = shell_demo::build_demo(h.backend, {"shell_demo"});
  ASSERT_TRUE(app.ok());
  h.app = std::move(app.value());
  h.start_built();
  auto& b = *h.backend;

  auto info = b.invoke("content", "demo_info");
  ASSERT_TRUE(info.ok) << info.value;
  EXPECT_EQ(info.value, (shell::Json{{"name", "Shell demo"}, {"webview", "content"}, {"window", "demo"}}));
  EXPECT_EQ(b.invoke("titlebar", "demo_info").value, "Command demo_info not allowed by ACL");
  EXPECT_EQ(b.invoke("content", "plugin:window|close").value, "Command plugin:window|close not allowed by ACL");
  EXPECT_FALSE(b.navigation("content", "https://elsewhere.example/"));

  EXPECT_TRUE(b.invoke("titlebar", "plugin:window|close").ok);
  EXPECT_EQ(h.wait_exit(), 0);
}

}  // namespace
