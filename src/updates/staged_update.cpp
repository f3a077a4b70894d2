#include "src/updates/staged_update.hpp"

#include "platform/os/display_text.hpp"
#include "src/local/local_http.hpp"
#include "src/local/local_mode.hpp"
#include "src/updates/notices.hpp"
#include "src/updates/updates_context.hpp"

namespace updates {

StagedUpdateSlot STAGED_UPDATE;

namespace {

// The records stay in managed state.
void stop_local_processes(shell::App& app) {
  if (auto local = app.state<tavo::LocalModeState>()) tavo::stop_local_children(*local);
}

}  // namespace

void StagedUpdateSlot::store(StagedUpdate staged) {
  std::optional<StagedUpdate> old;
  {
    std::lock_guard lock(mutex);
    old = std::exchange(update, std::move(staged));
  }
  // The replaced installer's bytes are freed outside the lock.
}

std::optional<StagedUpdate> StagedUpdateSlot::take() {
  std::lock_guard lock(mutex);
  return std::exchange(update, std::nullopt);
}

std::optional<std::string> StagedUpdateSlot::version() {
  std::lock_guard lock(mutex);
  if (!update) return std::nullopt;
  return update->description.version;
}

std::optional<std::string> update_ready() { return STAGED_UPDATE.version(); }

os::Status backup_answer(std::string_view body) {
  if (body.find("\"name\"") != std::string_view::npos || body.find("tavo-local-") != std::string_view::npos) return {};
  // The first 200 characters, not bytes: the body is valid UTF-8. It is the
  // backend's text, so nothing in it may break or reorder the message.
  return os::fail("Pre-update backup failed: " + os::escape_display_controls(os::first_characters(body, 200)));
}

os::Status backup_local_data(shell::App& app) {
  auto local = app.state<tavo::LocalModeState>();
  if (!local) return {};
  auto backend = tavo::serving_backend(*local);
  if (!backend) return {};
  auto body = tavo::local_http(backend->port, backend->token, "POST", "/api/local/backups", "{}");
  if (!body) return os::fail(std::string(BACKUP_UNAVAILABLE));
  return backup_answer(*body);
}

bool apply_staged_update(shell::App& app, bool restart) {
  auto staged = STAGED_UPDATE.take();
  if (!staged) return false;

  // Without restart this runs at exit: Tavo ends right after, so a notice
  // is waited for, or the user would never see it.
  auto notify = [&](std::string text) {
    if (restart)
      show_message(app, shell::MessageKind::Error, std::move(text));
    else
      show_message_and_wait(app, shell::MessageKind::Error, std::move(text));
  };

  if (auto backup = backup_local_data(app); !backup) {
    notify("Update postponed: " + backup.error().message);
    return false;
  }

  stop_local_processes(app);

  auto context = updates_context(app);
  staged->description.relaunch = restart;
  os::Status installed = [&]() -> os::Status {
    auto facility = updater::Updater::create(context->updater);
    if (!facility) return facility.error();
    updater::InstallHooks hooks;
    hooks.exit = context->end_process;
    // install() verifies these very bytes, writes them and starts them.
    return facility->install(staged->description, staged->installer, hooks);
  }();

  if (!installed) {
    std::string text = "The update could not be installed: " + installed.error().message;
    if (!restart) {
      notify(std::move(text));
      return false;
    }
    // A restart at once would take the notice with it; the restart waits
    // for the user to have read it, the main thread does not.
    show_message(app, shell::MessageKind::Error, std::move(text), [&app, context] { context->restart(app); });
    return true;
  }
  if (restart) context->restart(app);
  return true;
}

}  // namespace updates
