// Bounds of the two web views for the window's inner size and scale.
#include <gtest/gtest.h>

#include "src/lib/main_window.hpp"

namespace {

struct Case {
  const char* what;
  shell::PhysicalSize inner;
  double scale;
  double bar_height;
  tavo::MainLayout expected;
};

TEST(MainWindowLayout, Table) {
  // Physical pixels are divided by the scale: 1800 x 1200 at 1.5 is 1200 x 800, leaving 800 - 36 =
  // 764 for the content. Content height stops at 1, even at 20 high where the subtraction gives
  // -16. With the menu open the bar grows to 300 but the content still starts at 36, so the two
  // overlap.
  const std::vector<Case> cases{
      {"scale 1.5", {1800, 1200}, 1.5, 36, {{{0, 0}, {1200, 36}}, {{0, 36}, {1200, 764}}}},
      {"scale 1.25", {1500, 1000}, 1.25, 36, {{{0, 0}, {1200, 36}}, {{0, 36}, {1200, 764}}}},
      {"37 high", {500, 37}, 1, 36, {{{0, 0}, {500, 36}}, {{0, 36}, {500, 1}}}},
      {"20 high", {500, 20}, 1, 36, {{{0, 0}, {500, 36}}, {{0, 36}, {500, 1}}}},
      {"0 x 0", {0, 0}, 1, 36, {{{0, 0}, {0, 36}}, {{0, 36}, {0, 1}}}},
      {"unrounded width", {1001, 900}, 1.5, 36, {{{0, 0}, {1001 / 1.5, 36}}, {{0, 36}, {1001 / 1.5, 564}}}},
      {"menu open", {1200, 800}, 1, 300, {{{0, 0}, {1200, 300}}, {{0, 36}, {1200, 764}}}},
  };
  for (const auto& c : cases) {
    const auto l = tavo::main_window_layout(c.inner, c.scale, c.bar_height);
    for (const auto& [got, want, name] : {std::tuple{l.titlebar, c.expected.titlebar, "titlebar"},
                                          std::tuple{l.content, c.expected.content, "content"}}) {
      // Compared as doubles with a few units of rounding allowed, since 1001 / 1.5 has no exact
      // value.
      EXPECT_DOUBLE_EQ(got.position.x, want.position.x) << c.what << " " << name;
      EXPECT_DOUBLE_EQ(got.position.y, want.position.y) << c.what << " " << name;
      EXPECT_DOUBLE_EQ(got.size.width, want.size.width) << c.what << " " << name;
      EXPECT_DOUBLE_EQ(got.size.height, want.size.height) << c.what << " " << name;
    }
  }
}

}  // namespace
