// The window-state file: the last size, position, maximized, full-screen and
// visible state of each window by label, kept as JSON, written atomically and
// read forgivingly (a damaged file gives no saved state, never an error). The
// store is portable; the core feeds it window facts and asks it for the
// geometry of a window it is about to create. Programs that open windows
// under ever new labels keep the file small with a bound on what it keeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/result.hpp"

namespace shell {

// Logical pixels, as the windows are sized and placed.
struct SavedWindow {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  // When the window was last recorded, as a count that only grows; entries
  // from files without it count as the oldest.
  std::uint64_t last_used = 0;
};
using SavedWindows = std::map<std::string, SavedWindow>;

// A monitor's work area (the part not taken by panels), logical pixels.
struct WorkArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

std::string serialize_window_states(const SavedWindows& windows);
// Entries that do not have the right shape are dropped one by one; a file
// that is not a JSON object gives nothing.
SavedWindows parse_window_states(std::string_view text);

// A window that shows less than a grip's worth on every work area is moved
// (and shrunk when larger) into the first one. No work areas: unchanged.
SavedWindow fit_on_screen(SavedWindow window, const std::vector<WorkArea>& areas);

// What the file keeps: the listed windows always, and of the others only the
// most recently used ones.
struct WindowStateBound {
  std::set<std::string> always;
  std::size_t recent = 32;
};
// Drops the least recently used entries beyond the bound (ties: by label).
void trim_window_states(SavedWindows& windows, const WindowStateBound& bound);

// Holds the saved states of one file. Changes are written after a quiet
// period on a writer thread; flush() writes at once.
class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path path,
                            std::chrono::milliseconds debounce = std::chrono::milliseconds(400),
                            WindowStateBound bound = {});
  ~WindowStateStore();  // writes what is pending
  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::optional<SavedWindow> saved(const std::string& label) const;
  // Records a window's state as the most recently used; the file follows
  // after the quiet period.
  void record(const std::string& label, const SavedWindow& state);
  os::Status flush();

 private:
  void writer_loop();

  std::filesystem::path path_;
  std::chrono::milliseconds debounce_;
  WindowStateBound bound_;
  std::uint64_t last_used_ = 0;
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  SavedWindows windows_;
  bool dirty_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point last_change_{};
  std::thread writer_;
};

}  // namespace shell
