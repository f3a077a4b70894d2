/*
 * Carries out the start-up steps that setup_app calls in order once the main window exists.
 * settle_safe_mode goes first because SAFE_MODE is read whenever a backend is started. The mode
 * from start_mode then selects the workspace connection or Local Mode, and start_update_threads
 * looks at the port in the shared LocalModeState, so it has to follow them. Problems on the way
 * are shown in a dialog or written to standard error instead of being returned.
 */
#include "src/lib/startup_steps.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "src/lib/deep_link_handler.hpp"
#include "src/lib/lifecycle.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/safe_mode.hpp"
#include "src/lib/shell_state.hpp"
#include "src/lib/update_services.hpp"
#include "src/local/workspace_connection.hpp"

namespace tavo {

namespace {

bool has_arg(const shell::App& app, std::string_view arg) {
  const auto& args = app.args();
  return std::find(args.begin(), args.end(), arg) != args.end();
}

void show(shell::App& app, std::string_view title, shell::MessageKind kind, std::string text) {
  app.dialogs().show(shell::MessageDialog{std::string(title), std::move(text), kind, {}});
}

// Starts a connection and keeps it; the failure message otherwise.
os::Status keep_connection_from(shell::App& app, const std::filesystem::path& file) {
  LocalModeState& state = local_mode(app);
  // The flag is set on a copy, so state.context is left alone; start_local sets its own before
  // each start.
  LocalContext context = state.context;
  context.safe_mode = SAFE_MODE.load();
  auto connection = start_workspace_connection(context, file);
  if (!connection) return connection.error();
  keep_workspace_connection(state, std::move(connection).value());
  return {};
}

}  // namespace

void settle_safe_mode(shell::App& app) {
  (void)has_safe_mode_arg(app.args());
  // A scan of its own, since has_safe_mode_arg stops at its first match: with "--safe-mode
  // --recovery" it never gets to the second, yet the notice must appear.
  if (has_arg(app, "--recovery")) {
    show(app, RECOVERY_TITLE, shell::MessageKind::Info, std::string(RECOVERY_TEXT));
    SAFE_MODE.store(true);
  }
}

std::optional<Mode> start_mode(shell::App& app) {
  // An argument wins over the stored mode. An empty result equals neither Account nor Local, so
  // neither backend is started.
  if (auto mode = mode_from_args(app.args())) return mode;
  return read_mode(app_folders(app));
}

void start_workspace_connection_step(shell::App& app, std::optional<Mode> mode) {
  auto arg = workspace_config_from_args(app.args());
  // A start given up because Tavo is closing has nothing to tell.
  auto show = [](shell::App& app, std::string_view title, shell::MessageKind kind, std::string text) {
    if (!app.is_exiting()) tavo::show(app, title, kind, std::move(text));
  };
  const bool account = mode == Mode::Account;
  // The default file is looked for only when the arguments name none; a named file that fails to
  // start does not fall back to it.
  if (arg.error) {
    show(app, WORKSPACE_TITLE, shell::MessageKind::Error, *arg.error);
  } else if (arg.path) {
    if (!account) {
      show(app, WORKSPACE_TITLE, shell::MessageKind::Error, std::string(WORKSPACE_NEEDS_ACCOUNT));
    } else if (auto status = keep_connection_from(app, *arg.path); !status) {
      show(app, WORKSPACE_TITLE, shell::MessageKind::Error, status.error().message);
    }
  } else if (account) {
    if (auto file = default_connection_file(app_folders(app))) {
      if (auto status = keep_connection_from(app, *file); !status)
        show(app, PHONE_CODING_TITLE, shell::MessageKind::Warning,
             status.error().message + std::string(PHONE_CODING_TAIL));
    }
  }
}

bool start_local_mode_step(shell::App& app, std::optional<Mode> mode) {
  if (mode != Mode::Local || app.is_exiting()) return false;
  auto url = start_local(app);
  if (!url) {
    // Asked again because start_local keeps the main loop running while it waits, so Tavo may have
    // been closed since the first test.
    if (app.is_exiting()) return false;
    std::string line = std::string(LOCAL_UNAVAILABLE_PREFIX) + url.error().message + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return false;
  }
  navigate_content(app, *url);
  return true;
}

void hide_for_hidden_start(shell::App& app) {
  if (!has_arg(app, "--hidden")) return;
  if (auto main = app.window("main")) (void)main->hide();
}

void open_deep_links(shell::App& app) {
  for (const auto& link : deep_link_args(app.args())) handle_deep_link(app, link);
}

// Once a local port is set, all three are skipped, even a check requested with "--check-updates".
void start_update_threads(shell::App& app) {
  // Only the Local Mode step can have set the port by now.
  if (local_mode(app).local_port->is_set()) return;
  const auto& services = update_services(app);
  services.spawn_update_timer(app);
  services.spawn_idle_install(app);
  if (has_arg(app, "--check-updates")) services.check_for_updates(app, true);
}

}  // namespace tavo
