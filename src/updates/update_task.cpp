#include "src/updates/update_task.hpp"

#include "platform/os/display_text.hpp"
#include "platform/updater/updater.hpp"
#include "src/updates/check_start.hpp"
#include "src/updates/feed_cookie.hpp"
#include "src/updates/notices.hpp"
#include "src/updates/prefs.hpp"
#include "src/updates/staged_update.hpp"
#include "src/updates/updates_context.hpp"

namespace updates {

using shell::MessageKind;

std::string update_prompt_text(const std::string& version, const std::string& current, const std::string& channel,
                               const std::string& notes_excerpt) {
  // The version comes from the feed and the channel from a file anyone may edit.
  return "Tavo " + os::display_text(version) + " is available (you have " + current +
         ").\n\nChannel: " + os::display_text(channel) +
         ".\nSignature: required (minisign, version-bound).\nData: a verified local backup runs before install "
         "when Local Mode data exists; account data stays on the server.\n" +
         notes_excerpt;
}

namespace {

void staging_branch(shell::App& app, const updater::Updater& facility, const updater::Update& update, bool manual) {
  const std::string& v = update.version;
  const std::string shown = os::display_text(v);
  if (update_ready() != std::optional<std::string>(v)) {
    auto bytes = facility.download(update);
    if (!bytes) {
      if (manual) show_message(app, MessageKind::Warning, "Couldn't download the update: " + bytes.error().message);
      AUTO_CHECK_DONE = false;  // the next automatic trigger tries again
      return;
    }
    STAGED_UPDATE.store(StagedUpdate{update, std::move(*bytes)});
    announce_update_ready(app, v);
  }
  if (manual && ask_question(app, "Tavo update", "Tavo " + shown + " is ready. It installs when you close Tavo, or restart now.",
                             "Restart now", "Later")) {
    (void)apply_staged_update(app, true);
  }
}

void prompt_branch(shell::App& app, const updater::Updater& facility, const updater::Update& update,
                   const Prefs& prefs) {
  const std::string& v = update.version;
  std::string text = update_prompt_text(v, app.config().identity.version, prefs.channel,
                                        release_notes_excerpt(update.notes));
  if (!ask_question(app, "Tavo update", std::move(text), "Install and restart",
                    prefs.auto_install ? "Cancel" : "Not now")) {
    if (prefs.auto_install) return;
    if (ask_question(app, "Skip this version?", "Skip Tavo " + os::display_text(v) + " until a newer version appears?",
                     "Skip this version", "Remind me later")) {
      Prefs now = load_prefs(app);
      now.skipped_version = v;
      (void)save_prefs(app, now);  // not remembered on failure; nothing to tell
    }
    return;
  }

  if (auto backup = backup_local_data(app); !backup) {
    show_message(app, MessageKind::Error, "Update cancelled: " + backup.error().message);
    return;
  }
  auto context = updates_context(app);
  updater::InstallHooks hooks;
  // Local Mode is left running: its children end with Tavo, which ends as
  // soon as the installer runs, and an installer that cannot start must not
  // cost the user Local Mode.
  hooks.exit = context->end_process;
  if (auto installed = facility.download_and_install(update, hooks); !installed) {
    show_message(app, MessageKind::Error, "The update could not be installed: " + installed.error().message);
    return;
  }
  context->restart(app);
}

}  // namespace

void run_update_check(shell::App& app, bool manual, bool local) {
  const Prefs prefs = load_prefs(app);
  auto context = updates_context(app);

  auto facility = updater::Updater::create(context->updater);
  if (facility && !local && endpoints_on_service_host(app, context->service_host)) {
    if (auto cookie = cookie_header(app, context->service_host)) {
      if (auto added = facility->add_header("Cookie", *cookie); !added) {
        show_message(app, MessageKind::Warning, "Couldn't check for updates: " + added.error().message);
        return;
      }
    }
  }

  auto checked = facility ? facility->check() : os::Result<std::optional<updater::Update>>(facility.error());
  if (!checked) {
    if (manual) {
      std::string suffix =
          local ? " Local Mode only contacts the update feed; a public feed is an owner step until hosted." : "";
      show_message(app, MessageKind::Warning, "Couldn't check for updates: " + checked.error().message + "." + suffix);
    }
    return;
  }
  if (!*checked) {
    if (manual) show_message(app, MessageKind::Info, "Tavo " + app.config().identity.version + " is up to date.");
    return;
  }
  const updater::Update& update = **checked;
  if (prefs.skipped_version && *prefs.skipped_version == update.version) {
    if (manual)
      show_message(app, MessageKind::Info,
                   "Tavo " + os::display_text(update.version) +
                       " was skipped. A newer version will be offered when available.");
    return;
  }
  if (prefs.automatic)
    staging_branch(app, *facility, update, manual);
  else
    prompt_branch(app, *facility, update, prefs);
}

void update_task(shell::App& app, bool manual, bool local) {
  run_update_check(app, manual, local);
  UPDATE_CHECK_RUNNING = false;
}

}  // namespace updates
