#include "platform/window-shell/services/window_state.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/json/strict_json.hpp"
#include "platform/os/files.hpp"

namespace shell {
namespace {

// Sizes beyond this are damage, not a window.
constexpr std::int64_t MAX_EXTENT = 100000;
// How much of a window must lie on a work area for it to count as reachable.
constexpr std::int64_t GRIP = 48;

std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned number past the signed range would come out as a negative one.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<bool> flag(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::int64_t overlap(std::int64_t a_start, std::int64_t a_size, std::int64_t b_start, std::int64_t b_size) {
  return std::max<std::int64_t>(0, std::min(a_start + a_size, b_start + b_size) - std::max(a_start, b_start));
}

}  // namespace

std::string serialize_window_states(const SavedWindows& windows) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [label, w] : windows) {
    out[label] = {{"x", w.x},
                  {"y", w.y},
                  {"width", w.width},
                  {"height", w.height},
                  {"maximized", w.maximized},
                  {"fullscreen", w.fullscreen},
                  {"visible", w.visible},
                  {"last_used", w.last_used}};
  }
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

SavedWindows parse_window_states(std::string_view text) {
  SavedWindows windows;
  const auto parsed = strict_json::parse(text);
  if (!parsed || !parsed->is_object()) return windows;
  for (const auto& [label, entry] : parsed->items()) {
    if (!entry.is_object()) continue;
    const auto x = integer(entry, "x"), y = integer(entry, "y");
    const auto width = integer(entry, "width"), height = integer(entry, "height");
    const auto maximized = flag(entry, "maximized"), fullscreen = flag(entry, "fullscreen");
    const auto visible = flag(entry, "visible");
    if (!x || !y || !width || !height || !maximized || !fullscreen || !visible) continue;
    if (*width <= 0 || *height <= 0 || *width > MAX_EXTENT || *height > MAX_EXTENT) continue;
    if (*x < -MAX_EXTENT || *x > MAX_EXTENT || *y < -MAX_EXTENT || *y > MAX_EXTENT) continue;
    // Optional: files written before it was kept have none.
    const auto used = entry.find("last_used");
    const std::uint64_t last_used = used != entry.end() && used->is_number_unsigned() ? used->get<std::uint64_t>() : 0;
    windows[label] = SavedWindow{static_cast<std::int32_t>(*x),      static_cast<std::int32_t>(*y),
                                 static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                                 *maximized,                         *fullscreen,
                                 *visible,                           last_used};
  }
  return windows;
}

SavedWindow fit_on_screen(SavedWindow window, const std::vector<WorkArea>& areas) {
  if (areas.empty()) return window;
  const std::int64_t need_w = std::min<std::int64_t>(GRIP, window.width);
  const std::int64_t need_h = std::min<std::int64_t>(GRIP, window.height);
  for (const auto& area : areas) {
    if (overlap(window.x, window.width, area.x, area.width) >= need_w &&
        overlap(window.y, window.height, area.y, area.height) >= need_h) {
      return window;
    }
  }
  const WorkArea& home = areas.front();
  window.width = std::min(window.width, home.width);
  window.height = std::min(window.height, home.height);
  window.x = static_cast<std::int32_t>(home.x + (static_cast<std::int64_t>(home.width) - window.width) / 2);
  window.y = static_cast<std::int32_t>(home.y + (static_cast<std::int64_t>(home.height) - window.height) / 2);
  return window;
}

void trim_window_states(SavedWindows& windows, const WindowStateBound& bound) {
  std::vector<SavedWindows::iterator> others;
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (!bound.always.count(it->first)) others.push_back(it);
  }
  if (others.size() <= bound.recent) return;
  // Labels are unique, so the order is total and the same on every start.
  std::sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
    return a->second.last_used != b->second.last_used ? a->second.last_used < b->second.last_used
                                                       : a->first < b->first;
  });
  for (std::size_t i = 0; i + bound.recent < others.size(); ++i) windows.erase(others[i]);
}

WindowStateStore::WindowStateStore(std::filesystem::path path, std::chrono::milliseconds debounce,
                                   WindowStateBound bound)
    : path_(std::move(path)), debounce_(debounce), bound_(std::move(bound)) {
  if (os::is_regular_file(path_)) {
    if (auto text = os::read_file(path_)) windows_ = parse_window_states(*text);
  }
  for (const auto& [label, window] : windows_) last_used_ = std::max(last_used_, window.last_used);
  // A file from before the bound, or written with a larger one, shrinks at
  // the next save.
  trim_window_states(windows_, bound_);
  writer_ = std::thread([this] { writer_loop(); });
}

WindowStateStore::~WindowStateStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
  if (auto written = flush(); !written) {
    std::fprintf(stderr, "window state: %s\n", written.error().message.c_str());
  }
}

std::optional<SavedWindow> WindowStateStore::saved(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::record(const std::string& label, const SavedWindow& state) {
  {
    std::lock_guard lock(mutex_);
    SavedWindow& saved = windows_[label];
    saved = state;
    saved.last_used = ++last_used_;
    trim_window_states(windows_, bound_);
    dirty_ = true;
    last_change_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

os::Status WindowStateStore::flush() {
  // One writer at a time, so an older snapshot never lands after a newer one.
  std::lock_guard writing(write_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return {};
    text = serialize_window_states(windows_);
    dirty_ = false;
  }
  auto written = os::write_file_atomic(path_, text);
  if (!written) {
    std::lock_guard lock(mutex_);
    dirty_ = true;
  }
  return written;
}

void WindowStateStore::writer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || dirty_; });
    if (stopping_) return;
    // Wait for a quiet period: a drag sends a stream of moves.
    while (!stopping_ && dirty_ && std::chrono::steady_clock::now() < last_change_ + debounce_) {
      changed_.wait_until(lock, last_change_ + debounce_);
    }
    if (stopping_) return;
    lock.unlock();
    auto written = flush();
    lock.lock();
    if (!written) {
      std::fprintf(stderr, "window state: %s\n", written.error().message.c_str());
      // Try again after the next change (or at exit), not in a tight loop.
      const auto failed_at = last_change_;
      changed_.wait(lock, [&] { return stopping_ || last_change_ != failed_at; });
    }
  }
}

}  // namespace shell
