// Preview windows: one window per loopback web server the backend lists,
// opened and closed as the list changes, with "opened"/"closed" reports back
// to the backend. A preview comes to the front when the list newly names it,
// not on every cycle that names it again.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/window-shell/app.hpp"
#include "src/local/poller.hpp"
#include "src/local/window_requests.hpp"

namespace tavo {

inline constexpr std::string_view PREVIEW_LIST_PATH = "/api/workspaces/preview/windows";

// Main thread: closes unlisted previews, opens listed ones that have no window
// and brings those in `fresh` (newly listed) to the front; the ids counted as
// opened, in list order.
std::vector<std::string> sync_preview_windows(shell::App& app, const std::vector<PreviewItem>& items,
                                              const std::set<std::string>& keep, const std::set<std::string>& fresh,
                                              std::uint16_t port, const std::string& token);
// Main thread: closes every preview window whose id is not kept.
void close_stale_previews(shell::App& app, const std::set<std::string>& keep);
// Main thread: true when the preview counts as opened. A window that exists
// already is shown and focused only with `to_front`.
bool open_preview_window(shell::App& app, const std::string& id, const url::Url& url, std::uint16_t preview_port,
                         std::uint16_t backend_port, const std::string& token, bool to_front);

// What a preview window's event handler holds.
struct PreviewWindowContext {
  shell::App* app = nullptr;
  std::string id;
  std::uint16_t backend_port = 0;
  std::string token;
};
// Main thread: keeps the page filling the window and, from a thread of its
// own, reports "closed" when the window is destroyed, whoever closed it.
void on_preview_window_event(const PreviewWindowContext& context, const shell::WindowEvent& event);

// What the poller keeps from one answer to the next.
struct PreviewPollState {
  // False once an empty list was handed to the main thread, which closed every preview then.
  bool may_be_open = true;
  std::set<std::string> listed;  // the ids of the last parsed answer
};

void poll_preview_once(const PollerContext& context);
void poll_preview_once(const PollerContext& context, PreviewPollState& state);
void poll_preview_windows(PollerContext context);
void spawn_preview_poller(PollerContext context);

}  // namespace tavo
