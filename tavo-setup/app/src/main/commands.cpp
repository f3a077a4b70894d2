#include "tavo-setup/app/src/main/commands.hpp"

#include <algorithm>

#include "platform/os/utf8.hpp"
#include "platform/window-shell/app.hpp"
#include "tavo-setup/app/src/main/installer.hpp"
#include "tavo-setup/app/src/main/prereqs.hpp"
#include "tavo-setup/app/src/main/progress.hpp"

namespace tavo_setup {

namespace {

using OJson = nlohmann::ordered_json;

OJson to_json(const ExistingInstall& e) {
  OJson j;
  j["version"] = e.version;
  j["location"] = e.location;
  j["uninstall"] = e.uninstall;
  j["scope"] = e.scope;
  return j;
}

bool job_running(InstallState& state) {
  if (!state.process || state.exit_code) return false;
  state.exit_code = poll_exit(*state.process);
  return !state.exit_code;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

Answer defaults(App& app) {
  auto& system = *app.system;
  const auto existing = find_existing_install(system);
  const std::string scope = existing ? existing->scope : "currentUser";
  const std::string destination = existing && !existing->location.empty()
                                      ? existing->location
                                      : os::path_to_utf8(default_install_dir(system, scope));
  OJson destinations;
  destinations["allUsers"] = os::path_to_utf8(default_install_dir(system, "allUsers"));
  destinations["currentUser"] = os::path_to_utf8(default_install_dir(system, "currentUser"));
  OJson j;
  j["version"] = std::string(PAYLOAD_VERSION);
  j["destination"] = destination;
  j["destinations"] = destinations;
  j["scope"] = scope;
  j["desktopShortcut"] = true;
  j["existing"] = existing ? to_json(*existing) : OJson(nullptr);
  j["mode"] = install_mode(existing ? std::optional<std::string>(existing->version) : std::nullopt);
  j["payloadBytes"] = app.payload.bytes.size();
  return j;
}

std::string express(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--options") != args.end()) return "wizard";
  if (std::find(args.begin(), args.end(), "--quick") != args.end()) return "quick";
  return "choose";
}

Answer prereqs(App& app, const std::string& scope) {
  return OJson(prereqs_answer(prereq_checks(*app.system, app.payload, scope)));
}

std::vector<std::string> installer_switches(const std::string& scope, bool desktop_shortcut) {
  std::vector<std::string> out{"/S", scope == "allUsers" ? "/AllUsers" : "/CurrentUser"};
  if (!desktop_shortcut) out.push_back("/NS");
  return out;
}

Answer install(App& app, const std::string& scope, bool desktop_shortcut) {
  std::lock_guard lock(app.mutex);
  auto& state = app.state;
  auto& system = *app.system;
  if (job_running(state)) return os::fail("An install is already running.");
  auto path = prepare_installer(system, app.payload);
  if (!path) return path.error();
  const auto switches = installer_switches(scope, desktop_shortcut);
  auto snapshot = find_existing_install(system);

  InstallerProcess process;
  if (scope == "allUsers") {
    std::string parameters;
    for (const auto& s : switches) parameters += (parameters.empty() ? "" : " ") + s;
    auto started = system.start_elevated(path.value(), parameters);
    if (!started) {
      return os::fail("Windows didn't give permission to install for everyone. Choose \"Just for me\", or try again.");
    }
    process = Elevated{std::move(started.value())};
  } else {
    // Without this Windows may ask for elevation for a program named "setup".
    auto started = system.start(StartRequest{path.value(), switches, {{"__COMPAT_LAYER", "RunAsInvoker"}}});
    if (!started) return os::fail("Couldn't start the installer: " + os::describe(started.error()));
    process = Child{std::move(started.value())};
  }
  const auto started_at = std::chrono::steady_clock::now();
  std::optional<std::filesystem::path> temp_dir;
  const auto folder = path->parent_path();
  const std::string name = os::path_to_utf8(folder.filename());
  if (os::is_valid_utf8(name) && name.rfind(TEMP_PREFIX, 0) == 0) temp_dir = folder;

  // The previous job's installer runs on; only our record of it goes.
  state = InstallState{std::move(process), scope, temp_dir, std::move(snapshot), std::nullopt, started_at, false};
  OJson j;
  j["started"] = true;
  j["version"] = std::string(PAYLOAD_VERSION);
  return j;
}

Answer progress(App& app) {
  std::lock_guard lock(app.mutex);
  auto report = install_progress(*app.system, app.state);
  if (report.ok) {
    // Taken out first: a folder that cannot be removed is not tried again.
    if (auto folder = std::exchange(app.state.temp_dir, std::nullopt)) {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    }
  }
  return to_json(report);
}

Answer cancel(App& app) {
  std::lock_guard lock(app.mutex);
  auto& state = app.state;
  OJson j;
  if (!state.process || state.exit_code) {
    j["canceled"] = false;
    j["partial"] = false;
    return j;
  }
  std::visit([](auto& p) { if (p.handle) p.handle->terminate(); }, *state.process);
  state.canceled = true;
  const auto current = find_existing_install(*app.system);
  j["canceled"] = true;
  j["partial"] = current && existing_install_differs(*current, state.entry_before);
  return j;
}

std::string uninstaller_path(const std::string& command) {
  std::size_t b = 0, e = command.size();
  while (b < e && is_space(command[b])) ++b;
  while (e > b && is_space(command[e - 1])) --e;
  const std::string_view text(command.data() + b, e - b);
  if (!text.empty() && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    return std::string(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(text.substr(0, text.find(' ')));
}

Answer cleanup(App& app) {
  std::lock_guard lock(app.mutex);
  auto& system = *app.system;
  OJson j;
  if (app.state.entry_before) {
    j["reason"] = "Your earlier Tavo install was kept.";
    j["removed"] = false;
    return j;
  }
  const auto entry = find_existing_install(system);
  if (!entry) {
    j["reason"] = "Nothing was installed.";
    j["removed"] = false;
    return j;
  }
  const std::string program_text = uninstaller_path(entry->uninstall);
  const auto program = os::path_from_utf8(program_text);
  if (program_text.empty() || !system.is_file(program)) {
    j["reason"] = "Tavo\u2019s uninstaller wasn\u2019t found. Remove it from Windows Settings \u2192 Apps.";
    j["removed"] = false;
    return j;
  }
  const std::string compat = entry->scope == "currentUser" ? "RunAsInvoker" : "";
  // The packaged installer's uninstaller reruns itself from a temporary copy
  // and ends at once; its work is done when that copy has ended.
  auto code = system.run_and_wait(StartRequest{program, {"/S"}, {{"__COMPAT_LAYER", compat}}, true});
  if (!code) return os::fail("Couldn't run Tavo\u2019s uninstaller: " + os::describe(code.error()));
  j["removed"] = code.value() == 0 && !find_existing_install(system);
  return j;
}

Answer launch(App& app) {
  std::lock_guard lock(app.mutex);
  const auto report = install_progress(*app.system, app.state);
  if (!report.exe_path) return os::fail("Tavo isn\u2019t installed yet.");
  auto started = app.system->start(StartRequest{os::path_from_utf8(*report.exe_path), {}, {}});
  if (!started) return os::fail("Couldn't open Tavo: " + os::describe(started.error()));
  return OJson(nullptr);  // the record goes, Tavo runs on
}

namespace {

os::Result<bool> bool_arg(const shell::Invoke& call, const std::string& key) {
  if (!call.args.is_object() || !call.args.contains(key)) {
    return os::fail(shell::invalid_args_text(call.command, key,
                                             "command " + call.command + " missing required key " + key));
  }
  const auto& v = call.args.at(key);
  if (!v.is_boolean()) {
    return os::fail(shell::invalid_args_text(call.command, key,
                                             std::string("invalid type: ") + v.type_name() + ", expected a boolean"));
  }
  return v.get<bool>();
}

void answer(shell::Invoke& call, const Answer& result) {
  if (result) call.responder->resolve(shell::Json(result.value()));
  else call.responder->reject(result.error().message);
}

}  // namespace

bool setup_invoke_handler(shell::App& shell_app, shell::Invoke& call) {
  static const char* const NAMES[] = {"defaults", "express", "prereqs", "install", "progress",
                                      "cancel",   "cleanup", "launch",  "quit"};
  const std::string& name = call.command;
  if (std::find(std::begin(NAMES), std::end(NAMES), name) == std::end(NAMES)) return false;
  auto app = shell_app.state<App>();
  if (!app) os::die("the setup state is not managed");

  if (name == "defaults") {
    answer(call, defaults(*app));
  } else if (name == "express") {
    call.responder->resolve(shell::Json(express(shell_app.args())));
  } else if (name == "prereqs") {
    auto scope = shell::string_arg(call, "scope");
    if (!scope) call.responder->reject(scope.error().message);
    else answer(call, prereqs(*app, scope.value()));
  } else if (name == "install") {
    auto scope = shell::string_arg(call, "scope");
    auto shortcut = bool_arg(call, "desktopShortcut");
    if (!scope) call.responder->reject(scope.error().message);
    else if (!shortcut) call.responder->reject(shortcut.error().message);
    else answer(call, install(*app, scope.value(), shortcut.value()));
  } else if (name == "progress") {
    answer(call, progress(*app));
  } else if (name == "cancel") {
    answer(call, cancel(*app));
  } else if (name == "cleanup") {
    answer(call, cleanup(*app));
  } else if (name == "launch") {
    auto result = launch(*app);
    answer(call, result);
    if (result) shell_app.exit(0);
  } else {  // quit: the installer, if any, runs on
    call.responder->resolve(nullptr);
    shell_app.exit(0);
  }
  return true;
}

}  // namespace tavo_setup
