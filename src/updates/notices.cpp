#include "src/updates/notices.hpp"

#include <cstddef>
#include <vector>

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

// Byte length of the first `count` characters of valid UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return i;
    ++seen;
  }
  return text.size();
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

void announce_update_ready(shell::App& app, const std::string& version) {
  on_main(app, [&app, version] {
    if (auto titlebar = app.webview(std::string(TITLEBAR_WEBVIEW)))
      (void)titlebar->emit(std::string(UPDATE_READY_EVENT), shell::Json{{"version", version}});
    if (auto entry = app.state<UpdateMenuItem>()) entry->item.set_label("Restart to update (Tavo " + version + ")");
    app.tray().set_tooltip(std::string(TRAY_ID), "Tavo \u2014 update " + version + " ready");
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
  if (char_count(joined) > 600) {
    joined.resize(prefix_bytes(joined, 600));
    joined += "\u2026";
  }
  return "\n\nWhat's new:\n" + joined;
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
