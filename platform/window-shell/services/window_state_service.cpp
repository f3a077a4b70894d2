#include "platform/window-shell/services/window_state_service.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/window-shell/backend.hpp"

namespace shell {

WindowStateService::WindowStateService(Backend& backend, WindowStateOptions options,
                                       const std::filesystem::path& config_folder)
    : backend_(backend),
      options_(options),
      store_(config_folder / options.file_name, std::chrono::milliseconds(400),
             WindowStateBound{{options.always_kept.begin(), options.always_kept.end()}, options.recent_kept}) {}

void WindowStateService::prepare(WindowOptions& options) const {
  const auto saved = store_.saved(options.label);
  if (!saved) return;
  SavedWindow geometry = *saved;
  if (options_.restore_position) {
    geometry = fit_on_screen(geometry, backend_.monitor_work_areas());
    options.position = LogicalPoint{static_cast<double>(geometry.x), static_cast<double>(geometry.y)};
    options.center = false;
  }
  if (options_.restore_size) {
    options.inner_size = LogicalSize{static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
    if (options.min_inner_size) {
      options.inner_size.width = std::max(options.inner_size.width, options.min_inner_size->width);
      options.inner_size.height = std::max(options.inner_size.height, options.min_inner_size->height);
    }
  }
  if (options_.restore_visible) options.visible = saved->visible;
}

void WindowStateService::restore(const std::string& label) {
  const auto saved = store_.saved(label);
  if (!saved) return;
  if (options_.restore_maximized && saved->maximized) {
    if (auto maximized = backend_.window_query(label, WindowQuery::Maximized); maximized && !*maximized) {
      (void)backend_.window_op(label, WindowOp::ToggleMaximize);
    }
  }
  if (options_.restore_fullscreen && saved->fullscreen) (void)backend_.set_fullscreen(label, true);
}

void WindowStateService::capture(const std::string& label) {
  if (!backend_.has_window(label)) return;
  SavedWindow state = store_.saved(label).value_or(SavedWindow{});
  const bool maximized = backend_.window_query(label, WindowQuery::Maximized).value_or(false);
  const bool minimized = backend_.window_query(label, WindowQuery::Minimized).value_or(false);
  const bool fullscreen = backend_.is_fullscreen(label).value_or(false);
  const bool known = state.width > 0;
  // A maximized, full-screen or minimized window keeps the geometry it had
  // before, so that it comes back to that size when restored.
  if (!known || (!maximized && !minimized && !fullscreen)) {
    const double scale = backend_.scale_factor(label).value_or(1.0);
    const double s = scale > 0 ? scale : 1.0;
    auto size = backend_.inner_size(label);
    auto position = backend_.outer_position(label);
    if (!size || !position || size->width == 0 || size->height == 0) return;
    state.width = static_cast<std::uint32_t>(std::lround(size->width / s));
    state.height = static_cast<std::uint32_t>(std::lround(size->height / s));
    state.x = static_cast<std::int32_t>(std::lround(position->x / s));
    state.y = static_cast<std::int32_t>(std::lround(position->y / s));
  }
  state.maximized = maximized;
  state.fullscreen = fullscreen;
  state.visible = backend_.window_query(label, WindowQuery::Visible).value_or(true);
  store_.record(label, state);
}

void WindowStateService::on_window_event(const std::string& label, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::Resized:
    case WindowEventKind::Moved:
    case WindowEventKind::CloseRequested:
      capture(label);
      break;
    case WindowEventKind::Destroyed:
      if (auto written = store_.flush(); !written) {
        std::fprintf(stderr, "window state: %s\n", written.error().message.c_str());
      }
      break;
    case WindowEventKind::ScaleFactorChanged:
    case WindowEventKind::Focused:
      break;
  }
}

void WindowStateService::save_all() {
  for (const auto& label : backend_.window_labels()) capture(label);
  if (auto written = store_.flush(); !written) {
    std::fprintf(stderr, "window state: %s\n", written.error().message.c_str());
  }
}

}  // namespace shell
