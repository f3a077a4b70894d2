#include "src/updates/notices.hpp"

#include <cstddef>
#include <vector>

#include "platform/os/display_text.hpp"
#include "src/mode/trim.hpp"
#include "src/updates/update_menu_item.hpp"

namespace updates {
namespace {

template <class F>
void on_main(shell::App& app, F f) {
  if (app.is_main_thread()) {
    f();
  } else {
    (void)app.post_to_main(std::move(f));
  }
}

}  // namespace

void announce_update_ready(shell::App& app, const std::string& version) {
  on_main(app, [&app, version] {
    if (auto titlebar = app.webview(std::string(TITLEBAR_WEBVIEW)))
      (void)titlebar->emit(std::string(UPDATE_READY_EVENT), shell::Json{{"version", version}});
    const std::string shown = os::display_text(version);
    if (auto entry = app.state<UpdateMenuItem>()) entry->item.set_label("Restart to update (Tavo " + shown + ")");
    app.tray().set_tooltip(std::string(TRAY_ID), "Tavo \u2014 update " + shown + " ready");
  });
}

std::string release_notes_excerpt(const std::optional<std::string>& notes) {
  if (!notes) return "";
  std::string_view text = tavo::trim_unicode_space(*notes);
  if (text.empty()) return "";

  std::vector<std::string_view> lines;
  while (lines.size() < 8) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  if (os::character_count(joined) > 600) {
    joined = std::string(os::first_characters(joined, 600)) + "\u2026";
  }
  // Only the line feeds counted above may break a line: a lone carriage
  // return or a separator would add lines past the eight, a bidi control
  // would reorder them.
  return "\n\nWhat's new:\n" + os::escape_display_controls_but_line_feeds(joined);
}

void show_message(shell::App& app, shell::MessageKind kind, std::string text, std::function<void()> then) {
  std::function<void(std::optional<std::size_t>)> on_answer;
  if (then) on_answer = [then = std::move(then)](std::optional<std::size_t>) { then(); };
  app.dialogs().show(shell::MessageDialog{"Tavo", std::move(text), kind, {}}, std::move(on_answer));
}

void show_message_and_wait(shell::App& app, shell::MessageKind kind, std::string text) {
  (void)app.dialogs().ask(shell::MessageDialog{"Tavo", std::move(text), kind, {}});
}

bool ask_question(shell::App& app, std::string title, std::string text, std::string yes, std::string no) {
  auto answer = app.dialogs().ask(
      shell::MessageDialog{std::move(title), std::move(text), shell::MessageKind::Info, {std::move(yes), std::move(no)}});
  return answer == std::optional<std::size_t>(0);
}

}  // namespace updates
