// How the update code tells the user: the update-ready notice in the title
// bar and tray, the "What's new" excerpt of release notes, and the dialogs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window-shell/app.hpp"

namespace updates {

inline constexpr std::string_view UPDATE_READY_EVENT = "tavo://update-ready";
inline constexpr std::string_view TITLEBAR_WEBVIEW = "titlebar";
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view CONTENT_WEBVIEW = "content";

// The title bar's event, the tray entry's label and the tray's tooltip; each
// is skipped when its target is missing.
void announce_update_ready(shell::App& app, const std::string& version);

std::string release_notes_excerpt(const std::optional<std::string>& notes);

// A one-button dialog titled "Tavo"; returns at once. `then` (optional) runs
// on the main thread once the user has dismissed it.
void show_message(shell::App& app, shell::MessageKind kind, std::string text, std::function<void()> then = {});
// The same dialog, but the caller waits until the user has read it: for a
// notice after which Tavo ends or restarts.
void show_message_and_wait(shell::App& app, shell::MessageKind kind, std::string text);
// A blocking two-button question; true only for the first button.
bool ask_question(shell::App& app, std::string title, std::string text, std::string yes, std::string no);

}  // namespace updates
