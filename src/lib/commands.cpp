#include "src/lib/commands.hpp"

#include <cstdio>
#include <string>

#include "platform/os/utf8.hpp"
#include "src/lib/content_action.hpp"
#include "src/lib/hosts.hpp"
#include "src/lib/main_window.hpp"
#include "src/lib/safe_mode.hpp"
#include "src/lib/shell_state.hpp"
#include "src/lib/update_services.hpp"
#include "src/local/local_backend.hpp"
#include "src/local/overlay.hpp"
#include "src/updates/prefs.hpp"
#include "src/updates/staged_update.hpp"

namespace tavo {

namespace {

using shell::Json;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Answers a command that only acts: null, or its message as the rejection.
void answer_status(shell::Responder& responder, const os::Status& status) {
  if (status) responder.resolve(nullptr);
  else responder.reject(status.error().message);
}

}  // namespace

std::optional<Mode> get_mode(shell::App& app) {
  if (auto mode = mode_from_args(app.args())) return mode;
  return read_mode(app_folders(app));
}

os::Status set_mode(shell::App& app, std::string_view mode) {
  auto parsed = parse_mode(mode);
  if (!parsed) return os::fail(std::string(UNKNOWN_MODE));
  const auto folders = app_folders(app);
  auto written = write_mode(folders, *parsed);
  if (!written) {
    // The page ignores the rejection, so the next start would ask again
    // without anyone knowing why.
    const std::string file = os::path_to_utf8(folders.local_data / std::string(MODE_FILE));
    const std::string& reason = written.error().message;
    const std::string line = reason.starts_with(file + ": ") ? reason : file + ": " + reason;
    std::fprintf(stderr, "mode: %s\n", line.c_str());
    std::fflush(stderr);
  }
  return written;
}

Json shell_info(shell::App& app) {
  auto folders = app_folders(app);
  // nlohmann::json keeps keys sorted, the order the pages rely on.
  Json info = Json::object();
  info["app_host"] = Hosts{}.service_host;
  info["local_available"] = find_backend_program(folders).has_value();
  info["safe_mode"] = SAFE_MODE.load();
  info["update_prefs"] = updates::prefs_json(updates::prefs_path(folders.roaming_data));
  info["version"] = app.config().identity.version;
  return info;
}

bool apply_update(shell::App& app) { return update_services(app).apply_staged_update(app, true); }

os::Status content_action(shell::App& app, std::string_view action) {
  auto content = app.webview("content");
  auto step = content_action(content.has_value(), action);
  if (!step) return step.error();
  if (step->kind == ContentStep::Kind::RunScript) return content->eval(std::string(step->script));
  // Back to the chooser: a mode that cannot be cleared is found again by
  // the first-run page, which is the intended fallback.
  (void)clear_mode(app_folders(app));
  navigate_content(app, first_run_url());
  show_main_window(app);
  return {};
}

bool invoke_handler(shell::App& app, shell::Invoke& call) {
  const std::string& name = call.command;
  shell::Responder& responder = *call.responder;

  if (name == "get_mode") {
    auto mode = get_mode(app);
    responder.resolve(mode ? Json(std::string(mode_name(*mode))) : Json(nullptr));
  } else if (name == "set_mode") {
    auto mode = shell::string_arg(call, "mode");
    if (!mode) responder.reject(mode.error().message);
    else answer_status(responder, set_mode(app, *mode));
  } else if (name == "shell_info") {
    responder.resolve(shell_info(app));
  } else if (name == "start_local") {
    auto url = start_local(app);
    if (url) responder.resolve(Json(*url));
    else responder.reject(url.error().message);
  } else if (name == "overlay_stop") {
    overlay_stop(app, [responder = call.responder](os::Result<Json> stopped) {
      if (stopped) responder->resolve(*stopped);
      else responder->reject(stopped.error().message);
    });
  } else if (name == "update_ready") {
    responder.resolve(optional_text(updates::update_ready()));
  } else if (name == "apply_update") {
    // An installed update ends or restarts Tavo: the call stays unanswered.
    if (!apply_update(app)) responder.resolve(false);
  } else if (name == "content_action") {
    auto action = shell::string_arg(call, "action");
    if (!action) responder.reject(action.error().message);
    else answer_status(responder, content_action(app, *action));
  } else {
    return false;
  }
  return true;
}

}  // namespace tavo
