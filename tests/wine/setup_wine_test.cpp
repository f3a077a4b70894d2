// TavoSetup's Windows services against wine's own programs: reg.exe for the
// runtime probe and the uninstall entry, the classic path of a test build
// whose carried installer records how it was run, the real packaged
// installer installed silently, found and removed, and the wizard's commands
// on the real Win32 services. One test program, so the registry keys it
// changes are never seen by a neighbour running meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/os/environment.hpp"
#include "platform/os/file_io.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/process.hpp"
#include "platform/os/sha256.hpp"
#include "platform/os/utf8.hpp"
#include "tavo-setup/app/classic.hpp"
#include "tavo-setup/app/commands.hpp"
#include "tavo-setup/app/installer.hpp"
#include "platform/os/detail/held_file.hpp"
#include "platform/os/held_file.hpp"
#include "platform/os/win32/held_path.hpp"
#include "tavo-setup/app/registry.hpp"
#include "tests/wine/setup_wine.hpp"

namespace fs = std::filesystem;
using namespace tavo_setup;
using namespace setup_wine;

namespace {

struct SetupRun {
  int exit_code = -1;
  std::int64_t pid = 0;
};

// The test build of TavoSetup with its temporary folder in `temp`;
// `while_running` gets its process id before the wait.
SetupRun run_setup_test(const fs::path& temp, const fs::path& log,
                   std::vector<std::pair<std::string, std::string>> env_add = {},
                   const std::function<void(std::int64_t)>& while_running = {}) {
  os::ProcessOptions options;
  options.program = os::path_from_utf8(SETUP_TEST_EXE);
  options.capture_stdout = false;
  options.env_remove = {"TAVO_SETUP_FORCE_UI", "SETUP_TEST_EXIT"};
  options.env_add = {{"TMP", os::path_to_utf8(temp)}, {"TEMP", os::path_to_utf8(temp)},
                     {"SETUP_TEST_LOG", os::path_to_utf8(log)}};
  for (auto& kv : env_add) options.env_add.push_back(std::move(kv));
  auto child = os::Child::start(options);
  if (!child) ADD_FAILURE() << child.error().message;
  if (!child) return {};
  SetupRun run{-1, child->pid()};
  if (while_running) while_running(child->pid());
  if (auto status = child->wait_for(std::chrono::seconds(60))) run.exit_code = status->code;
  return run;
}

TEST_F(SetupWine, RuntimeProbeReadsPvThroughReg) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    bool present;
  };
  const std::vector<Case> cases = {
      {"no EdgeUpdate keys", {}, false},
      {"per-user runtime", {{HKCU_CLIENT, "120.0.2210.91"}}, true},
      {"removed runtime", {{HKCU_CLIENT, "0.0.0.0"}}, false},
      {"removed machine runtime, real 32-bit one", {{HKLM32_CLIENT, "0.0.0.0"}, {HKLM_CLIENT, "119.0.1"}}, true},
  };
  for (const auto& c : cases) {
    clear_registry();
    for (const auto& [key, version] : c.keys) set_runtime(key, version);
    EXPECT_EQ(webview_runtime_present(*system), c.present) << c.name;
    EXPECT_EQ(wizard_wanted(*system), c.present) << c.name;
  }
}

TEST_F(SetupWine, ClassicPathRunsTheCarriedInstallerWithoutArgumentsAndCleansUp) {
  // The user's Cancel (2) is no failure; the installer's own failure is
  // passed on, not reported as success.
  const std::pair<const char*, int> cases[] = {{"0", 0}, {"2", 0}, {"5", 5}};
  for (const auto& [installer_exit, exit_code] : cases) {
    Scratch scratch;
    const fs::path log = scratch.path / L"run.log";
    const SetupRun run = run_setup_test(scratch.path, log, {{"SETUP_TEST_EXIT", installer_exit}});
    EXPECT_EQ(run.exit_code, exit_code) << installer_exit;
    auto text = os::read_file(log);
    ASSERT_TRUE(text) << "the carried installer did not run";
    const fs::path folder = scratch.path / os::path_from_utf8("TavoSetup-" + std::to_string(run.pid));
    const fs::path expected = folder / os::path_from_utf8(installer_file_name());
    EXPECT_EQ(text.value(), "program " + os::path_to_utf8(expected) + "\n");  // and no "arg" lines
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(SetupWine, ClassicPathShowsWhyItCannotInstall) {
  Scratch scratch;
  const fs::path blocker = scratch.path / L"file";
  ASSERT_TRUE(os::write_whole_file(blocker, "x"));
  const fs::path log = scratch.path / L"run.log";
  std::optional<ShownBox> box;
  const SetupRun run = run_setup_test(blocker, log, {}, [&](std::int64_t pid) {
    box = press_ok("Tavo Setup", static_cast<DWORD>(pid));
  });
  ASSERT_TRUE(box) << "no message box was shown";
  EXPECT_THAT(box->text, ::testing::StartsWith("Couldn't prepare the installer: "));
  EXPECT_THAT(box->text, ::testing::HasSubstr(" (os error "));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(SetupWine, WhereTheWizardWouldRunThisBuildRunsTheClassicInstaller) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string runtime_key;
  };
  const std::vector<Case> cases = {
      {"forced with the empty value", {{"TAVO_SETUP_FORCE_UI", ""}}, ""},
      {"runtime registered", {}, HKCU_CLIENT},
  };
  for (const auto& c : cases) {
    clear_registry();
    if (!c.runtime_key.empty()) set_runtime(c.runtime_key, "120.0.2210.91");
    Scratch scratch;
    const fs::path log = scratch.path / L"run.log";
    EXPECT_EQ(run_setup_test(scratch.path, log, c.env).exit_code, 0) << c.name;
    auto text = os::read_file(log);
    ASSERT_TRUE(text) << c.name << ": the carried installer did not run";
    EXPECT_EQ(text->find("arg "), std::string::npos) << c.name;  // its own interface
    fs::remove(log);
    EXPECT_TRUE(is_empty_folder(scratch.path)) << c.name;
  }
}

TEST_F(SetupWine, PackagedInstallerInstallsRegistersAndUninstalls) {
  EXPECT_FALSE(find_existing_install(*system));
  auto installer = prepare_installer(*system, built_in_payload());
  ASSERT_TRUE(installer) << installer.error().message;

  // Until it has started, the checked file cannot be rewritten, renamed
  // or deleted.
  const std::wstring file = installer->path.native();
  HANDLE writer = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(::DeleteFileW(file.c_str()));
  EXPECT_FALSE(::MoveFileW(file.c_str(), (file + L".moved").c_str()));
  EXPECT_TRUE(os::is_regular_file(installer->path));

  auto started = system->start(StartRequest{installer->path, {"/S", "/CurrentUser"}, {{"__COMPAT_LAYER", "RunAsInvoker"}}});
  installer->file.release();
  ASSERT_TRUE(started) << os::describe(started.error());
  std::optional<std::uint32_t> code;
  for (int i = 0; i < 1200 && !code; ++i) {
    code = started.value()->poll_exit();
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  remove_installer_folder(installer->path.parent_path());
  ASSERT_EQ(code, std::optional<std::uint32_t>(0));

  const fs::path dir = os::path_from_utf8(*os::get_env("LOCALAPPDATA")) / L"Tavo";
  EXPECT_TRUE(os::is_regular_file(dir / L"Tavo.exe"));
  auto entry = find_existing_install(*system);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->version, "18.0.0");
  EXPECT_EQ(entry->scope, "currentUser");
  EXPECT_EQ(os::path_from_utf8(entry->location), dir);  // without the quotes it is stored with
  const std::string uninstaller = os::path_to_utf8(dir / L"uninstall.exe");
  EXPECT_EQ(entry->uninstall, "\"" + uninstaller + "\"");
  EXPECT_EQ(install_mode(entry->version), "reinstall");

  // The uninstaller reruns itself from a copy; the wait covers that copy.
  auto removed = system->run_and_wait(StartRequest{os::path_from_utf8(uninstaller), {"/S"},
                                                   {{"__COMPAT_LAYER", "RunAsInvoker"}}, true});
  ASSERT_TRUE(removed) << os::describe(removed.error());
  EXPECT_EQ(removed.value(), 0u);
  EXPECT_FALSE(find_existing_install(*system));
  EXPECT_FALSE(fs::exists(dir / L"Tavo.exe"));
}

// The entry as the packaged installer writes it, with the location given.
void register_entry(const std::string& key, const std::string& location) {
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"DisplayName", "Tavo"},
           {"DisplayVersion", "17.4.2"},
           {"InstallLocation", "\"" + location + "\""},
           {"UninstallString", "\"" + location + "\\uninstall.exe\" /S"}}) {
    ASSERT_EQ(reg({"add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f"}), 0) << name;
  }
}

TEST_F(SetupWine, EntriesInProfilesWithCharactersBeyondAscii) {
  // reg writes "ä" in the console's code page, and "文档" as "??" where
  // that page has no such characters.
  for (const char* folder : {"C:\\users\\B\u00e4r\\AppData\\Local\\Tavo", "C:\\users\\\u6587\u6863\\Tavo"}) {
    clear_registry();
    register_entry(UNINSTALL_KEY, folder);
    auto entry = find_existing_install(*system);
    ASSERT_TRUE(entry) << folder;
    EXPECT_EQ(entry->location, folder);
    EXPECT_EQ(entry->uninstall, "\"" + std::string(folder) + "\\uninstall.exe\" /S");
    EXPECT_EQ(entry->version, "17.4.2");
    EXPECT_EQ(uninstaller_path(entry->uninstall), std::string(folder) + "\\uninstall.exe");
  }
}

// While it lives, this user's local application-data folder is `folder`, for
// the programs that ask the shell (the packaged installer) and for those that
// read LOCALAPPDATA (TavoSetup).
struct LocalAppData {
  explicit LocalAppData(const fs::path& folder) : old_env(os::get_env("LOCALAPPDATA")) {
    fs::create_directories(folder);
    ::RegOpenKeyExW(HKEY_CURRENT_USER, KEY, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    DWORD size = sizeof old_value;
    had_value = ::RegQueryValueExW(key, L"Local AppData", nullptr, &old_type, reinterpret_cast<BYTE*>(old_value),
                                   &size) == ERROR_SUCCESS;
    old_size = size;
    const std::wstring& value = folder.native();
    ::RegSetValueExW(key, L"Local AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    os::set_env("LOCALAPPDATA", os::path_to_utf8(folder));
  }
  ~LocalAppData() {
    if (had_value) ::RegSetValueExW(key, L"Local AppData", 0, old_type, reinterpret_cast<BYTE*>(old_value), old_size);
    else ::RegDeleteValueW(key, L"Local AppData");
    ::RegCloseKey(key);
    if (old_env) os::set_env("LOCALAPPDATA", *old_env);
  }
  static constexpr const wchar_t* KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  std::optional<std::string> old_env;
  HKEY key = nullptr;
  bool had_value = false;
  DWORD old_type = 0, old_size = 0;
  wchar_t old_value[1024] = {};
};

// TavoSetup's state on the real Win32 services, with its temporary folder in
// a scratch folder and the carried installer given.
struct Wizard {
  explicit Wizard(const fs::path& temp, Payload payload = built_in_payload())
      : app(std::make_shared<App>(make_system(), payload)), temp_folder(temp), folder(temp_folder.installer_folder) {}
  // Polls progress like the page until the report is final.
  nlohmann::ordered_json wait_final() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      auto r = progress(*app);
      if (!r) ADD_FAILURE() << r.error().message;
      if (!r || !r.value()["ok"].is_null()) return r ? r.value() : nlohmann::ordered_json();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the install did not end";
    return {};
  }
  std::shared_ptr<App> app;
  TempFolder temp_folder;
  fs::path folder;
};

// A per-user install of the packaged installer to its end, Tavo started, and
// the install removed again; `local` is the profile's local application data.
void install_launch_and_remove(Wizard& wizard, SetupSystem& system, const fs::path& local) {
  auto started = install(*wizard.app, "currentUser", false);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(fs::exists(wizard.folder));
  auto final = wizard.wait_final();
  EXPECT_EQ(final["phase"], "done") << final.dump();
  const fs::path program = local / L"Tavo" / L"Tavo.exe";
  EXPECT_EQ(final["exePath"], os::path_to_utf8(program));
  EXPECT_FALSE(fs::exists(wizard.folder));
  auto entry = find_existing_install(system);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->location, os::path_to_utf8(local / L"Tavo"));
  EXPECT_EQ(uninstaller_path(entry->uninstall), os::path_to_utf8(local / L"Tavo" / L"uninstall.exe"));

  // Tavo itself starts, as an ordinary program of this user.
  ASSERT_TRUE(launch(*wizard.app));
  EXPECT_TRUE(press_ok("Tavo")) << "Tavo did not start";

  auto removed = cleanup(*wizard.app);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(removed.value()["removed"], true);
  EXPECT_FALSE(fs::exists(program));
}

// The packaged installer really installed into profiles whose names reg
// cannot print in the console's code page ("ä" becomes another byte, "文档"
// "??"): found, reported done at the right place, started, removed.
TEST_F(SetupWine, InstallsInProfilesWithCharactersBeyondAscii) {
  for (const char* user : {"B\u00e4r", "\u6587\u6863"}) {
    SCOPED_TRACE(user);
    const fs::path home = fs::path(L"C:\\users") / os::path_from_utf8(user);
    struct Gone {
      fs::path p;
      ~Gone() {
        std::error_code ignored;
        fs::remove_all(p, ignored);
      }
    } gone{home};
    LocalAppData profile(home / L"AppData" / L"Local");
    Scratch scratch;
    Wizard wizard(scratch.path);
    install_launch_and_remove(wizard, *system, home / L"AppData" / L"Local");
  }
}

TEST_F(SetupWine, PrerequisitesOnThisComputer) {
  Scratch scratch;
  const auto real_local = os::get_env("LOCALAPPDATA");
  ASSERT_TRUE(real_local);
  // A profile whose local folder is not there yet: measured on the nearest
  // folder that is.
  os::set_env("LOCALAPPDATA", os::path_to_utf8(scratch.path / L"B\u00e4r" / L"not yet"));
  App app(std::make_shared<TavoRunningSystem>(make_system()), built_in_payload());
  auto answer = prereqs(app, "currentUser");
  os::set_env("LOCALAPPDATA", *real_local);
  ASSERT_TRUE(answer);
  const auto& checks = answer.value()["checks"];
  ASSERT_GE(checks.size(), 4u) << answer.value().dump();
  EXPECT_EQ(checks[0]["id"], "This PC");
  EXPECT_EQ(checks[1]["id"], "Disk space");
  EXPECT_EQ(checks[1]["pass"], true);
  EXPECT_THAT(checks[1]["detail"].get<std::string>(), ::testing::HasSubstr(" free on the install drive, about 0.5 GB needed"));
  EXPECT_EQ(checks[2]["id"], "Installer integrity");
  EXPECT_EQ(checks[2]["pass"], true);
  EXPECT_EQ(checks[3]["id"], "Tavo is open");
  EXPECT_EQ(answer.value()["ok"], true);
}

// Process ids come round again (a fresh wine session starts at the same
// ones): a folder an earlier process left is emptied and used. (Wine makes
// no links or junctions; the refusal of one is tried on Linux.)
TEST_F(SetupWine, AFolderLeftBehindIsReused) {
  Scratch scratch;
  const fs::path log = scratch.path / L"run.log";
  os::set_env("SETUP_TEST_LOG", os::path_to_utf8(log));
  Wizard wizard(scratch.path, test_installer());
  fs::create_directories(wizard.folder / L"sub");
  ASSERT_TRUE(os::write_whole_file(wizard.folder / os::path_from_utf8(installer_file_name()), "half an installer"));
  ASSERT_TRUE(os::write_whole_file(wizard.folder / L"sub" / L"left.txt", "left"));
  auto answer = install(*wizard.app, "currentUser", true);
  ASSERT_TRUE(answer) << answer.error().message;
  wizard.wait_final();
  EXPECT_TRUE(fs::exists(log)) << "the installer did not run";
  EXPECT_FALSE(fs::exists(wizard.folder));
  os::unset_env("SETUP_TEST_LOG");
}

// 512 folders of earlier processes, files in each, one of them under the id
// the new TavoSetup gets: it still reaches its installer.
TEST_F(SetupWine, StaleFoldersOfEarlierProcessesDoNotStopTheClassicPath) {
  Scratch scratch;
  TempFolder temp(scratch.path);
  const fs::path log = scratch.path / L"run.log";
  os::set_env("SETUP_TEST_LOG", os::path_to_utf8(log));
  os::unset_env("TAVO_SETUP_FORCE_UI");
  // Suspended, so that its id is known before it looks for its folder.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const std::wstring program = os::path_from_utf8(SETUP_TEST_EXE).native();
  std::wstring command = L"\"" + program + L"\"";
  ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               nullptr, &startup, &info));
  const DWORD pid = info.dwProcessId;
  const DWORD first = pid > 4 * 256 ? pid - 4 * 256 : 4;
  for (DWORD id = first, made = 0; made < 512; id += 4, ++made) {
    const fs::path folder = scratch.path / os::path_from_utf8("TavoSetup-" + std::to_string(id));
    fs::create_directories(folder / L"sub");
    ASSERT_TRUE(os::write_whole_file(folder / os::path_from_utf8(installer_file_name()), "an earlier installer"));
    ASSERT_TRUE(os::write_whole_file(folder / L"sub" / L"notes.txt", "left over"));
  }
  ASSERT_TRUE(fs::exists(temp.installer_folder.parent_path() / os::path_from_utf8("TavoSetup-" + std::to_string(pid))));
  ::ResumeThread(info.hThread);
  // One that shows a message instead is stopped, not left waiting.
  if (::WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "TavoSetup did not end";
    ::TerminateProcess(info.hProcess, 99);
  }
  DWORD code = 99;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  EXPECT_EQ(code, 0u);
  const fs::path own = scratch.path / os::path_from_utf8("TavoSetup-" + std::to_string(pid));
  auto text = os::read_file(log);
  ASSERT_TRUE(text) << "the carried installer did not run";
  EXPECT_EQ(text.value(), "program " + os::path_to_utf8(own / os::path_from_utf8(installer_file_name())) + "\n");
  EXPECT_FALSE(fs::exists(own));
  std::size_t others = 0;
  for (const auto& entry : fs::directory_iterator(scratch.path)) others += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(others, 511u) << "another process's folder was touched";
  os::unset_env("SETUP_TEST_LOG");
}

TEST_F(SetupWine, PerUserInstallToLaunch) {
  Scratch scratch;
  Wizard wizard(scratch.path);
  auto checks = prereqs(*wizard.app, "currentUser");
  ASSERT_TRUE(checks);
  EXPECT_EQ(checks.value()["ok"], true) << checks.value().dump();
  install_launch_and_remove(wizard, *system, os::path_from_utf8(*os::get_env("LOCALAPPDATA")));
}

TEST_F(SetupWine, AllUsersInstallAndItsRemovalAreElevated) {
  Scratch scratch;
  Wizard wizard(scratch.path);
  ASSERT_TRUE(install(*wizard.app, "allUsers", false));
  auto final = wizard.wait_final();
  EXPECT_EQ(final["phase"], "done") << final.dump();
  auto entry = find_existing_install(*system);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->scope, "allUsers");
  const fs::path program = os::path_from_utf8(entry->location) / L"Tavo.exe";
  EXPECT_TRUE(os::is_regular_file(program));

  auto removed = cleanup(*wizard.app);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(removed.value()["removed"], true) << removed.value().dump();
  EXPECT_FALSE(find_existing_install(*system));
  EXPECT_FALSE(fs::exists(program));
}

TEST_F(SetupWine, CancelMidInstallThenRemoveThePartialInstall) {
  Scratch scratch;
  const fs::path log = scratch.path / L"run.log";
  const fs::path partial = scratch.path / L"partial";
  os::set_env("SETUP_TEST_LOG", os::path_to_utf8(log));
  os::set_env("SETUP_TEST_REGISTER", os::path_to_utf8(partial));
  os::set_env("SETUP_TEST_WAIT_FOR", os::path_to_utf8(scratch.path / L"never"));
  Wizard wizard(scratch.path, test_installer());
  ASSERT_TRUE(install(*wizard.app, "currentUser", true));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!find_existing_install(*system) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(progress(*wizard.app).value()["ok"].is_null());

  auto canceled = cancel(*wizard.app);
  ASSERT_TRUE(canceled);
  EXPECT_EQ(canceled.value().dump(), R"({"canceled":true,"partial":true})");
  EXPECT_FALSE(fs::exists(wizard.folder));  // the stopped installer's file is gone at once
  EXPECT_EQ(progress(*wizard.app).value()["phase"], "canceled");

  auto removed = cleanup(*wizard.app);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(removed.value()["removed"], true);
  EXPECT_EQ(os::read_file(log).value(), "uninstall\narg /S\n");
  for (const char* name : {"SETUP_TEST_LOG", "SETUP_TEST_REGISTER", "SETUP_TEST_WAIT_FOR"}) os::unset_env(name);
}

TEST_F(SetupWine, CancelAfterTheEndTellsTheRealOutcome) {
  Scratch scratch;
  Wizard wizard(scratch.path);
  ASSERT_TRUE(install(*wizard.app, "currentUser", true));
  // Ended, but no command has seen it yet: waited for on its own handle.
  {
    std::lock_guard lock(wizard.app->mutex);
    auto& state = wizard.app->state;
    ASSERT_TRUE(state.process);
    ASSERT_TRUE(std::get<Child>(*state.process).handle->wait());
    EXPECT_FALSE(state.exit_code);
  }
  EXPECT_EQ(cancel(*wizard.app).value().dump(), R"({"canceled":false,"partial":false})");
  EXPECT_EQ(wizard.wait_final()["phase"], "done");
  EXPECT_EQ(cleanup(*wizard.app).value()["removed"], true);
}

// A hostile program of the same user moves the installer's folder away right
// before each start and puts its own program under the installer's name in
// a new folder of the same name (wine allows the move, Windows refuses it
// while the folder is held). Whichever way the installer is started, only
// the checked file may run: from where its folder went, or not at all. (Wine
// keeps telling a moved file's old name, so there the start is refused.)
TEST_F(SetupWine, AFolderSwappedBeforeTheStartNeverRunsTheImpostor) {
  for (const char* way : {"classic", "currentUser", "allUsers"}) {
    SCOPED_TRACE(way);
    Scratch scratch;
    TempFolder temp(scratch.path);
    const fs::path log = scratch.path / L"run.log", record = scratch.path / L"impostor.log";
    os::set_env("SETUP_TEST_LOG", os::path_to_utf8(log));
    os::set_env("TEST_INSTALLER_RECORD", os::path_to_utf8(record));
    auto swapping = std::make_shared<SwappingSystem>(make_system(), os::path_from_utf8(IMPOSTOR_PROGRAM));
    std::string refusal;
    if (std::string_view(way) == "classic") {
      const int code = run_classic_installer(*swapping, test_installer());
      if (!swapping->shown.empty()) refusal = swapping->shown.front();
      EXPECT_EQ(code, refusal.empty() ? 0 : 1);
    } else {
      App app(swapping, test_installer());
      auto started = install(app, way, true);
      if (!started) refusal = started.error().message;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (started && progress(app).value()["ok"].is_null() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    ASSERT_FALSE(swapping->moved.empty()) << "the folder was not moved, so nothing was tried";
    EXPECT_FALSE(fs::exists(record)) << "the impostor ran";
    auto text = os::read_file(log);
    if (text) {
      EXPECT_EQ(text->substr(0, text->find('\n')),
                "program " + os::path_to_utf8(swapping->moved / os::path_from_utf8(installer_file_name())));
    } else {
      EXPECT_THAT(refusal, ::testing::HasSubstr("Couldn't start the installer: "));
      EXPECT_THAT(refusal, ::testing::HasSubstr("the program that started is not the file that was checked"));
    }
    for (const char* name : {"SETUP_TEST_LOG", "TEST_INSTALLER_RECORD"}) os::unset_env(name);
  }
}

// Started suspended, a process whose program is not the held file is ended
// before it runs; the held file's own process is let through.
TEST(SetupWin32Os, TheImageCheckEndsAnotherProgramBeforeItRuns) {
  Scratch scratch;
  const fs::path checked = scratch.path / L"checked.exe", other = scratch.path / L"other.exe";
  const fs::path record = scratch.path / L"ran.log";
  ASSERT_TRUE(::CopyFileW(os::path_from_utf8(IMPOSTOR_PROGRAM).c_str(), checked.c_str(), FALSE));
  ASSERT_TRUE(::CopyFileW(os::path_from_utf8(IMPOSTOR_PROGRAM).c_str(), other.c_str(), FALSE));
  os::set_env("TEST_INSTALLER_RECORD", os::path_to_utf8(record));
  auto held = os::HeldFile::open(checked);
  ASSERT_TRUE(held) << held.error().message;
  const HANDLE file = reinterpret_cast<HANDLE>(held->impl()->native());
  for (const fs::path& program : {other, checked}) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring command = L"\"" + program.native() + L"\"";
    ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &startup, &info));
    const auto admitted = os::win32::admit_image(info.hProcess, file);
    EXPECT_EQ(admitted.ok(), program == checked) << os::path_to_utf8(program);
    if (admitted) ::ResumeThread(info.hThread);
    EXPECT_EQ(::WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    EXPECT_EQ(fs::exists(record), program == checked) << os::path_to_utf8(program);
    EXPECT_EQ(code, program == checked ? 0u : 1u);
  }
  os::unset_env("TEST_INSTALLER_RECORD");
}

// Without full rights an elevated start goes through the elevation verb,
// which cannot start a program suspended: the new process is checked at
// once, and one that runs another program than the held file is ended and
// the start refused. (This is the weaker guarantee: it may have run for a
// moment. Windows, unlike wine, does not let the folder be moved at all.)
TEST(SetupWin32Os, AnElevatedStartEndsAProgramThatIsNotTheHeldFile) {
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "folder swapped" : "as held");
    Scratch scratch;
    const fs::path folder = scratch.path / L"TavoSetup-elevated", program = folder / L"checked.exe";
    fs::create_directories(folder);
    ASSERT_TRUE(::CopyFileW(os::path_from_utf8(SETUP_WIN_INSTALLER).c_str(), program.c_str(), FALSE));
    const fs::path log = scratch.path / L"checked.log", out = scratch.path / L"out.txt";
    os::set_env("SETUP_TEST_LOG", os::path_to_utf8(log));
    os::set_env("TEST_INSTALLER_RECORD", os::path_to_utf8(scratch.path / L"impostor.log"));
    // The starter runs with this user's token without its full rights.
    HANDLE own = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &own);
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size));
    ::CloseHandle(own);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = ::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = output;
    PROCESS_INFORMATION info{};
    const std::wstring starter = os::path_from_utf8(ELEVATED_START).native();
    std::wstring command = L"\"" + starter + L"\" \"" + program.native() + L"\"";
    if (swap) command += L" \"" + os::path_from_utf8(IMPOSTOR_PROGRAM).native() + L"\"";
    ASSERT_TRUE(::CreateProcessAsUserW(linked.LinkedToken, starter.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                       nullptr, nullptr, &startup, &info));
    EXPECT_EQ(::WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(output);
    ::CloseHandle(linked.LinkedToken);
    const std::string said = os::read_file(out).value_or("");
    EXPECT_THAT(said, ::testing::StartsWith("elevated=0 ")) << "the starter had its full rights";
    if (swap) {
      EXPECT_THAT(said, ::testing::HasSubstr("refused: "));
      EXPECT_THAT(said, ::testing::HasSubstr("the program that started is not the file that was checked"));
      EXPECT_FALSE(program_running(L"checked.exe")) << "the impostor was left running";
    } else {
      EXPECT_THAT(said, ::testing::HasSubstr("started"));
      EXPECT_TRUE(fs::exists(log)) << "the held program did not run";
    }
    for (const char* name : {"SETUP_TEST_LOG", "TEST_INSTALLER_RECORD"}) os::unset_env(name);
  }
}

struct InstallerRun {
  std::optional<std::uint32_t> exit_code;  // none: stopped after 40 s
  bool showed_its_window = false;
};

// The packaged installer with these switches, from its own folder.
InstallerRun run_packaged_installer(SetupSystem& system, const std::vector<std::string>& args) {
  InstallerRun run;
  auto installer = prepare_installer(system, built_in_payload());
  if (!installer) ADD_FAILURE() << installer.error().message;
  if (!installer) return run;
  auto started = system.start(StartRequest{installer->path, args, {}});
  installer->file.release();
  if (!started) ADD_FAILURE() << os::describe(started.error());
  if (started) {
    auto& program = *started.value();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!run.exit_code && std::chrono::steady_clock::now() < until) {
      run.exit_code = program.poll_exit();
      if (!run.exit_code) {
        // Its pid is not told by the interface; the window title is its own.
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
              wchar_t text[256] = {};
              ::GetWindowTextW(window, text, 256);
              // NSIS ends its caption with a space.
              if (::IsWindowVisible(window) && std::wstring_view(text).starts_with(L"Tavo 18.0.0 Setup")) {
                *reinterpret_cast<bool*>(data) = true;
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&run.showed_its_window));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (!run.exit_code) program.terminate();
  }
  remove_installer_folder(installer->path.parent_path());
  return run;
}

TEST_F(SetupWine, PackagedInstallerClosesARunningTavoFirst) {
  ASSERT_EQ(run_packaged_installer(*system, {"/S", "/CurrentUser"}).exit_code, std::optional<std::uint32_t>(0));
  auto tavo = system->start(StartRequest{per_user_program(), {}, {}});
  ASSERT_TRUE(tavo);
  ASSERT_TRUE(press_ok("Tavo", 0, false)) << "Tavo did not start";
  EXPECT_EQ(run_packaged_installer(*system, {"/S", "/CurrentUser"}).exit_code, std::optional<std::uint32_t>(0));
  EXPECT_TRUE(tavo.value()->poll_exit()) << "Tavo is still open";
  if (!tavo.value()->poll_exit()) tavo.value()->terminate();
  uninstall(*system);
}

TEST_F(SetupWine, PackagedInstallerStartsTavoAgainWhenAsked) {
  ASSERT_EQ(run_packaged_installer(*system, {"/S", "/CurrentUser", "/R"}).exit_code,
            std::optional<std::uint32_t>(0));
  EXPECT_TRUE(press_ok("Tavo")) << "Tavo was not started after the install";
  uninstall(*system);
}

// Starts a program as this user would without administrator rights (the
// administrators group only denies) and waits for it; its exit code.
std::optional<DWORD> run_without_administrator_rights(const fs::path& program, const std::wstring& args) {
  HANDLE own = nullptr, restricted = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &own);
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
  SID_AND_ATTRIBUTES deny{admins, 0};
  const BOOL made = ::CreateRestrictedToken(own, 0, 1, &deny, 0, nullptr, 0, nullptr, &restricted);
  ::CloseHandle(own);
  if (!made) return std::nullopt;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring command = L"\"" + program.native() + L"\" " + args;
  const BOOL started = ::CreateProcessAsUserW(restricted, program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                              nullptr, nullptr, &startup, &info);
  ::CloseHandle(restricted);
  if (!started) return std::nullopt;
  std::optional<DWORD> code;
  if (::WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
    DWORD c = 0;
    if (::GetExitCodeProcess(info.hProcess, &c)) code = c;
  } else {
    ::TerminateProcess(info.hProcess, 99);
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return code;
}

// An update of an install for everyone, started from a Tavo whose user has
// no administrator rights: the installer asks for them in a second run. When
// that run installs nothing (the rights were declined, or not given), Tavo,
// which closed for the update, runs again if it asked to.
TEST_F(SetupWine, AnUpdateForEveryoneWithoutTheRightsLeavesTavoRunning) {
  ASSERT_EQ(run_packaged_installer(*system, {"/S", "/AllUsers"}).exit_code, std::optional<std::uint32_t>(0));
  // What is installed is older than what the update brings.
  ASSERT_EQ(reg({"add", MACHINE_UNINSTALL_KEY, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "17.4.2", "/f"}), 0);
  for (const bool relaunch : {true, false}) {
    SCOPED_TRACE(relaunch ? "asked to start Tavo again" : "at Tavo's exit");
    auto installer = prepare_installer(*system, built_in_payload());
    ASSERT_TRUE(installer) << installer.error().message;
    const fs::path path = installer->path;
    installer->file.release();
    EXPECT_TRUE(run_without_administrator_rights(path, relaunch ? L"/P /R" : L"/P"));
    remove_installer_folder(path.parent_path());
    EXPECT_EQ(find_existing_install(*system)->version, "17.4.2") << "installed without the rights";
    if (relaunch) {
      EXPECT_TRUE(press_ok("Tavo")) << "Tavo was left closed";
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(2));  // Tavo would have been started by now
      EXPECT_FALSE(program_running(L"Tavo.exe")) << "started though Tavo was ending";
    }
  }
  uninstall(*system);
}

TEST_F(SetupWine, PackagedInstallerPassiveShowsProgressAndAsksNothing) {
  const auto run = run_packaged_installer(*system, {"/P", "/CurrentUser"});
  EXPECT_EQ(run.exit_code, std::optional<std::uint32_t>(0));
  EXPECT_TRUE(run.showed_its_window);
  EXPECT_TRUE(os::is_regular_file(per_user_program()));
  uninstall(*system);
}

TEST_F(SetupWine, AnUpdateOfAnInstallForEveryoneStaysInPlace) {
  ASSERT_EQ(run_packaged_installer(*system, {"/S", "/AllUsers"}).exit_code, std::optional<std::uint32_t>(0));
  const auto before = find_existing_install(*system);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->scope, "allUsers");
  // What an update passes: passive, no scope.
  EXPECT_EQ(run_packaged_installer(*system, {"/P"}).exit_code, std::optional<std::uint32_t>(0));
  EXPECT_EQ(find_existing_install(*system), before);
  EXPECT_NE(reg({"query", UNINSTALL_KEY}), 0) << "a second install for this user was made";
  EXPECT_FALSE(fs::exists(per_user_program()));
  uninstall(*system);
}

// Plays the user of the packaged installer's own interface from another
// thread until it is dropped: on its window, the button `press` (1 is Next,
// Install and Close; 2 is Cancel) whenever it can be pressed, and Cancel when
// that is all that is left (after a failure); on its question about a file
// that cannot be written (Abort, Retry, Ignore), Abort. After
// 90 s it gives up and ends the installer, so that no test waits for ever.
struct InstallerUser {
  explicit InstallerUser(int press)
      : thread([this, press] {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
          while (!done) {
            struct Look {
              int press;
              bool give_up;
            } look{press, std::chrono::steady_clock::now() > until};
            if (look.give_up && !gave_up.exchange(true)) ADD_FAILURE() << "the installer's interface did not end";
            ::EnumWindows(
                [](HWND window, LPARAM data) -> BOOL {
                  const auto& look = *reinterpret_cast<Look*>(data);
                  wchar_t text[256] = {}, cls[64] = {};
                  ::GetWindowTextW(window, text, 256);
                  ::GetClassNameW(window, cls, 64);
                  if (!::IsWindowVisible(window) || std::wstring_view(cls) != L"#32770" ||
                      !std::wstring_view(text).starts_with(L"Tavo 18.0.0 Setup")) {
                    return TRUE;
                  }
                  if (look.give_up) {
                    DWORD pid = 0;
                    ::GetWindowThreadProcessId(window, &pid);
                    if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
                      ::TerminateProcess(process, 99);
                      ::CloseHandle(process);
                    }
                    return TRUE;
                  }
                  auto can_press = [window](int id) {
                    HWND control = ::GetDlgItem(window, id);
                    return control && ::IsWindowEnabled(control) && ::IsWindowVisible(control);
                  };
                  const bool question = ::GetDlgItem(window, IDRETRY) && ::GetDlgItem(window, IDIGNORE);
                  int button = question ? IDABORT : look.press;
                  if (!question && !can_press(button) && !can_press(IDOK) && can_press(IDCANCEL)) button = IDCANCEL;
                  HWND target = ::GetDlgItem(window, button);
                  if (target && ::IsWindowEnabled(target) && ::IsWindowVisible(target))
                    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(target));
                  return TRUE;
                },
                reinterpret_cast<LPARAM>(&look));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          }
        }) {}
  ~InstallerUser() {
    done = true;
    thread.join();
  }
  std::atomic<bool> done{false}, gave_up{false};
  std::thread thread;
};

// Through its own interface the packaged installer tells a failure to replace
// Tavo's files (a Tavo that would not close) from the user's Cancel, and the
// classic path passes the first on and keeps the second quiet.
TEST_F(SetupWine, TheClassicPathTellsTavoNotClosingFromACancel) {
  {
    SCOPED_TRACE("canceled");
    InstallerUser user(IDCANCEL);
    Scratch scratch;
    TempFolder temp(scratch.path);
    EXPECT_EQ(run_classic_installer(*system, built_in_payload()), 0);
    EXPECT_FALSE(find_existing_install(*system));
  }
  ASSERT_EQ(run_packaged_installer(*system, {"/S", "/CurrentUser"}).exit_code, std::optional<std::uint32_t>(0));
  {
    SCOPED_TRACE("Tavo would not close");
    // Held as a Tavo that is running and does not close keeps it.
    HANDLE busy = ::CreateFileW(per_user_program().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    InstallerUser user(IDOK);
    Scratch scratch;
    TempFolder temp(scratch.path);
    EXPECT_EQ(run_classic_installer(*system, built_in_payload()), 32);
    ::CloseHandle(busy);
  }
  uninstall(*system);
}

TEST(SetupWin32Os, FilesAndFingerprint) {
  Scratch scratch;
  // BCrypt against the build's own digest of the carried installer.
  EXPECT_EQ(os::sha256_hex(PAYLOAD), PAYLOAD_SHA256);
  EXPECT_EQ(os::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const fs::path nested = scratch.path / L"a" / L"b\u00e9";
  ASSERT_TRUE(os::make_directories(nested));
  ASSERT_TRUE(os::make_directories(nested));  // already there
  const fs::path file = nested / L"f.bin";
  const std::string data(300000, '\x5a');
  ASSERT_TRUE(os::write_whole_file(file, data));
  ASSERT_TRUE(os::write_whole_file(file, "short"));  // truncates
  auto back = os::read_whole_file(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value(), "short");

  auto missing = os::read_whole_file(scratch.path / L"none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 2);
  EXPECT_EQ(os::describe(missing.error()), missing.error().text + " (os error 2)");
  // A file where a folder should be.
  auto blocked = os::make_directories(file / L"sub");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().code, 0);
}

}  // namespace
