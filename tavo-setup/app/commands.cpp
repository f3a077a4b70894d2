#include "tavo-setup/app/commands.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/os/display_text.hpp"
#include "platform/os/utf8.hpp"
#include "tavo-setup/app/installer.hpp"
#include "tavo-setup/app/prereqs.hpp"
#include "tavo-setup/app/progress.hpp"

namespace tavo_setup {

namespace {

using OJson = nlohmann::ordered_json;

// The page shows these as they come: the registry's texts and the folders
// from the environment, as a person may read them.
std::string shown_path(const std::string& path) { return os::display_text(path, os::DISPLAY_PATH_LIMIT); }

OJson to_json(const ExistingInstall& e) {
  OJson j;
  j["version"] = os::display_text(e.version);
  j["location"] = shown_path(e.location);
  j["uninstall"] = shown_path(e.uninstall);
  j["scope"] = e.scope;
  return j;
}

bool job_running(InstallState& state) {
  if (!state.process || state.exit_code) return false;
  state.exit_code = poll_exit(*state.process);
  return !state.exit_code;
}

// The uninstaller has little to remove; one that takes longer is reported as
// not done rather than waited for without end.
constexpr auto ELEVATED_UNINSTALL_LIMIT = std::chrono::seconds(60);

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
  destinations["allUsers"] = shown_path(os::path_to_utf8(default_install_dir(system, "allUsers")));
  destinations["currentUser"] = shown_path(os::path_to_utf8(default_install_dir(system, "currentUser")));
  OJson j;
  j["version"] = std::string(PAYLOAD_VERSION);
  j["destination"] = shown_path(destination);
  j["destinations"] = destinations;
  j["scope"] = scope;
  j["desktopShortcut"] = true;
  j["existing"] = existing ? to_json(*existing) : OJson(nullptr);
  j["mode"] = install_mode(existing ? std::optional<std::string>(existing->version) : std::nullopt);
  j["payloadBytes"] = app.payload.bytes.size();
  if (auto notice = system.notice()) j["notice"] = *notice;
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

namespace {

// The recorded folder of a job goes once its installer has ended (a running
// one keeps its file busy); one that cannot be removed yet stays recorded
// and is tried again by the next command that looks at the job.
void tidy_job_folder(InstallState& state) {
  if (!state.temp_dir || job_running(state)) return;
  state.installer_file.release();
  if (remove_installer_folder(*state.temp_dir)) state.temp_dir.reset();
}

// A stopped installer takes a moment to end; its file can only go then.
constexpr auto STOP_WAIT = std::chrono::seconds(5);

bool wait_for_end(InstallState& state, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (job_running(state)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

Answer install(App& app, const std::string& scope, bool desktop_shortcut) {
  std::lock_guard lock(app.mutex);
  auto& state = app.state;
  auto& system = *app.system;
  if (job_running(state)) return os::fail("An install is already running.");
  // The last job has ended; its folder (if no final report took it) is the
  // one the new installer is written to.
  state.installer_file.release();
  auto prepared = prepare_installer(system, app.payload);
  if (!prepared) return prepared.error();
  const auto& path = prepared->path;
  const auto switches = installer_switches(scope, desktop_shortcut);
  auto snapshot = find_existing_install(system);

  InstallerProcess process;
  std::optional<std::string> failure;
  if (scope == "allUsers") {
    std::string parameters;
    for (const auto& s : switches) parameters += (parameters.empty() ? "" : " ") + s;
    auto started = system.start_elevated(path, parameters, &prepared->file);
    if (started) process = Elevated{std::move(started.value())};
    // A failure of our own (no system code) is no refused permission.
    else if (started.error().code == 0) failure = "Couldn't start the installer: " + os::describe(started.error());
    else failure = "Windows didn't give permission to install for everyone. Choose \"Just for me\", or try again.";
  } else {
    // Without this Windows may ask for elevation for a program named "setup".
    auto started =
        system.start(StartRequest{path, switches, {{"__COMPAT_LAYER", "RunAsInvoker"}}, false, &prepared->file});
    if (started) process = Child{std::move(started.value())};
    else failure = "Couldn't start the installer: " + os::describe(started.error());
  }
  // Where the file is now: our folder, even if someone renamed it meanwhile.
  const auto folder = prepared->file.current_path().parent_path();
  if (failure) {
    // Nothing runs it now, so it does not stay behind.
    prepared->file.release();
    remove_installer_folder(folder);
    return os::fail(*failure);
  }
  const auto started_at = std::chrono::steady_clock::now();
  std::optional<std::filesystem::path> temp_dir;
  const std::string name = os::path_to_utf8(folder.filename());
  if (os::is_valid_utf8(name) && name.rfind(TEMP_PREFIX, 0) == 0) temp_dir = folder;

  // The previous job's installer runs on; only our record of it goes.
  state = InstallState{std::move(process), scope, temp_dir, std::move(snapshot), std::nullopt, started_at, false,
                       std::move(prepared->file)};
  OJson j;
  j["started"] = true;
  j["version"] = std::string(PAYLOAD_VERSION);
  return j;
}

Answer progress(App& app) {
  std::lock_guard lock(app.mutex);
  auto report = install_progress(*app.system, app.state);
  if (report.ok) tidy_job_folder(app.state);
  return to_json(report);
}

Answer cancel(App& app) {
  std::lock_guard lock(app.mutex);
  OJson j;
  // An installer that has already ended is told by its real outcome, never
  // as canceled.
  if (!job_running(app.state)) {
    j["canceled"] = false;
    j["partial"] = false;
    return j;
  }
  // Not waited for: its folder goes once a later command sees it ended.
  stop_install(app);
  tidy_job_folder(app.state);
  const auto current = find_existing_install(*app.system);
  j["canceled"] = true;
  j["partial"] = current && existing_install_differs(*current, app.state.entry_before);
  return j;
}

void stop_install(App& app) {
  auto& state = app.state;
  if (!state.process) return;
  std::visit([](auto& p) { if (p.handle) p.handle->terminate(); }, *state.process);
  state.canceled = true;
}

void close_during_install(App& app) {
  std::lock_guard lock(app.mutex);
  auto& state = app.state;
  if (job_running(state)) stop_install(app);
  // The window is going anyway: a stopped installer is given a moment to
  // end, so that its file can go with it.
  if (!state.temp_dir || !wait_for_end(state, STOP_WAIT)) return;
  state.installer_file.release();
  if (remove_installer_folder_soon(*state.temp_dir)) state.temp_dir.reset();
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
  tidy_job_folder(app.state);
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
  os::Result<std::uint32_t, os::OsError> code = os::OsError{0, ""};
  bool gone = false;
  if (entry->scope == "allUsers") {
    // What the install needed, the removal needs too.
    auto started = system.start_elevated(program, "/S");
    if (!started) return os::fail("Couldn't run Tavo\u2019s uninstaller: " + os::describe(started.error()));
    code = started.value()->wait();
    if (!code) return os::fail("Couldn't run Tavo\u2019s uninstaller: " + os::describe(code.error()));
    // Elevated, its temporary copy (see below) is out of our reach: the
    // entry going is the sign that it is done.
    const auto until = std::chrono::steady_clock::now() + ELEVATED_UNINSTALL_LIMIT;
    while (code.value() == 0 && !(gone = !find_existing_install(system)) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  } else {
    const std::string compat = entry->scope == "currentUser" ? "RunAsInvoker" : "";
    // The packaged installer's uninstaller reruns itself from a temporary
    // copy and ends at once; its work is done when that copy has ended.
    code = system.run_and_wait(StartRequest{program, {"/S"}, {{"__COMPAT_LAYER", compat}}, true});
    if (!code) return os::fail("Couldn't run Tavo\u2019s uninstaller: " + os::describe(code.error()));
    gone = !find_existing_install(system);
  }
  j["removed"] = code.value() == 0 && gone;
  return j;
}

void quit_tidy(App& app) {
  std::lock_guard lock(app.mutex);
  // A running installer's file is in use; it stays with it.
  tidy_job_folder(app.state);
}

Answer launch(App& app) {
  std::lock_guard lock(app.mutex);
  const auto report = install_progress(*app.system, app.state);
  if (!report.exe_path) return os::fail("Tavo isn\u2019t installed yet.");
  auto started = app.system->start(StartRequest{os::path_from_utf8(*report.exe_path), {}, {}});
  if (!started) return os::fail("Couldn't open Tavo: " + os::describe(started.error()));
  return OJson(nullptr);  // the record goes, Tavo runs on
}

}  // namespace tavo_setup
