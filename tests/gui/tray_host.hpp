// Reads and clicks tray icons in GUI tests the way a desktop panel does:
// through the test StatusNotifier host (tests/fixtures/sni_host) on a private
// D-Bus bus that it starts and ends. Programs reach that bus through
// DBUS_SESSION_BUS_ADDRESS, which start() sets for this process, so start the
// host before anything here touches the session bus, and only once per process
// (GIO keeps its session connection for the life of the process).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/process.hpp"
#include "platform/os/result.hpp"

namespace tray_test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One entry of an item's menu as the menu protocol reports it.
struct MenuEntry {
  int id = 0;                 // the protocol's id, what click() takes
  std::string type;           // "standard" or "separator"
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::string toggle_type;    // "" , "checkmark" or "radio"
  int toggle_state = -1;      // 0 off, 1 on, -1 none
  std::vector<MenuEntry> children;
};

class TrayHost {
 public:
  // watcher false: only the private bus, on which no StatusNotifier watcher
  // runs, so that programs show an X tray icon instead.
  static os::Result<std::unique_ptr<TrayHost>> start(bool watcher = true);
  ~TrayHost();  // ends the host and its bus
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  const std::string& bus_address() const { return address_; }

  // Items are named by their Id property (the tray id a program gave).
  os::Status wait_item(const std::string& id, std::chrono::milliseconds timeout = 10s);
  os::Status wait_gone(const std::string& id, std::chrono::milliseconds timeout = 10s);
  // The item's properties: Id, Title, Status, IconName, IconThemePath, Menu …
  os::Result<Json> properties(const std::string& id);
  os::Result<std::vector<MenuEntry>> menu(const std::string& id);
  // Reads the menu until `done` holds for it; fails with the last menu seen.
  os::Result<std::vector<MenuEntry>> wait_menu(const std::string& id,
                                               const std::function<bool(const std::vector<MenuEntry>&)>& done,
                                               std::chrono::milliseconds timeout = 10s);
  os::Status click(const std::string& id, int menu_id);
  // Clicks the one top-level entry with this label.
  os::Status click_label(const std::string& id, const std::string& label);

  // One raw command of the host's protocol and its answer.
  os::Result<Json> command(const std::string& line, std::chrono::milliseconds timeout = 15s);

 private:
  TrayHost() = default;
  struct Lines;
  os::Child child_;
  std::shared_ptr<Lines> lines_;
  std::string address_;
  std::mutex command_mutex_;
  bool broken_ = false;
  void* session_ = nullptr;  // this process's GIO session connection
};

// Text for failure messages: one line per entry.
std::string describe(const std::vector<MenuEntry>& menu);

}  // namespace tray_test
