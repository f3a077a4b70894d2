// What the GUI tests use of the X display's tools: waiting for a condition,
// running a program for its output, and xdotool's window search and
// geometry.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/process.hpp"

namespace gui_tests {

// Polls until `done` holds, at most `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Runs a program and returns its standard output.
inline std::string run(const std::filesystem::path& program, std::vector<std::string> args) {
  auto child = os::Child::start(os::ProcessOptions{.program = program, .args = std::move(args)});
  if (!child) return {};
  std::string out;
  auto pipe = child->take_stdout();
  while (auto line = pipe->read_line()) out += *line + "\n";
  child->wait_for(std::chrono::seconds(10));
  return out;
}

inline std::string xdotool(std::vector<std::string> args) { return run("/usr/bin/xdotool", std::move(args)); }

// The visible windows whose whole title matches the pattern.
inline std::vector<std::string> find_windows(const std::string& title) {
  std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}));
  std::vector<std::string> out;
  for (std::string id; ids >> id;) out.push_back(id);
  return out;
}

// The first of them.
inline std::optional<std::string> find_window(const std::string& title) {
  auto all = find_windows(title);
  if (all.empty()) return std::nullopt;
  return all.front();
}

// A fresh user's folders below `dir`, each made and private, and the
// environment that points a program at them; false in `made` on a failure.
inline std::vector<std::pair<std::string, std::string>> private_user_env(const std::filesystem::path& dir,
                                                                         bool& made) {
  made = true;
  for (const char* sub : {"home", "data", "config", "cache", "run"}) {
    std::error_code ec;
    std::filesystem::create_directories(dir / sub, ec);
    std::filesystem::permissions(dir / sub, std::filesystem::perms::owner_all, ec);
    made = made && !ec;
  }
  return {{"HOME", (dir / "home").string()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_CACHE_HOME", (dir / "cache").string()},
          {"XDG_RUNTIME_DIR", (dir / "run").string()}};
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

inline Geometry geometry(const std::string& window) {
  Geometry g;
  std::istringstream lines(xdotool({"getwindowgeometry", "--shell", window}));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int v = std::atoi(line.c_str() + eq + 1);
    const auto key = line.substr(0, eq);
    if (key == "X") g.x = v;
    else if (key == "Y") g.y = v;
    else if (key == "WIDTH") g.width = v;
    else if (key == "HEIGHT") g.height = v;
  }
  return g;
}

// The window that has the keyboard focus (xdotool's decimal id); empty when
// none has.
inline std::string active_window() {
  std::istringstream out(xdotool({"getactivewindow"}));
  std::string id;
  out >> id;
  return id;
}

// Waits until `window` has had the focus for `span` without a break (a
// dialog's accepting button works only then), at most `limit`.
inline bool focused_for(const std::string& window, std::chrono::milliseconds span,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (active_window() != window) {
      since = now;
    } else if (now - since >= span) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace gui_tests
