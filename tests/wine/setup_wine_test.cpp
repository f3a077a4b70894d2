// TavoSetup's Windows services against wine's own programs: reg.exe for the
// runtime probe and the uninstall entry, the classic path of a test build
// whose carried installer records how it was run, and the real packaged
// installer installed silently, found and removed. One test program, so the
// registry keys it changes are never seen by a neighbour running meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/os/environment.hpp"
#include "platform/os/file_io.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/process.hpp"
#include "platform/os/random.hpp"
#include "platform/os/sha256.hpp"
#include "platform/os/utf8.hpp"
#include "tavo-setup/app/src/main/classic.hpp"
#include "tavo-setup/app/src/main/installer.hpp"
#include "tavo-setup/app/src/main/registry.hpp"

namespace fs = std::filesystem;
using namespace tavo_setup;

namespace {

const std::string EDGE_TAIL = "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::string HKCU_CLIENT = "HKCU\\Software\\" + EDGE_TAIL;
const std::string HKLM_CLIENT = "HKLM\\SOFTWARE\\" + EDGE_TAIL;
const std::string HKLM32_CLIENT = "HKLM\\SOFTWARE\\WOW6432Node\\" + EDGE_TAIL;
const std::string UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo";

// wine's reg.exe with these arguments; its exit code.
int reg(const std::vector<std::string>& args) {
  os::ProcessOptions options;
  options.program = os::system_programs_dir() / L"reg.exe";
  options.args = args;
  auto child = os::Child::start(options);
  if (!child) ADD_FAILURE() << child.error().message;
  if (!child) return -1;
  auto out = child->take_stdout();
  while (out && out->read_line()) {
  }
  return child->wait().code;
}

void set_runtime(const std::string& key, const std::string& version) {
  ASSERT_EQ(reg({"add", key, "/v", "pv", "/t", "REG_SZ", "/d", version, "/f"}), 0) << key;
}

void clear_registry() {
  for (const auto& key : {HKCU_CLIENT, HKLM_CLIENT, HKLM32_CLIENT, UNINSTALL_KEY}) (void)reg({"delete", key, "/f"});
}

// A folder of the test's own, removed at the end.
struct Scratch {
  Scratch() : path(os::temp_dir() / os::path_from_utf8("tavo-setup-wine-" + os::random_hex(6))) {
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

class SetupWine : public ::testing::Test {
 protected:
  void SetUp() override { clear_registry(); }
  void TearDown() override { clear_registry(); }
  std::shared_ptr<SetupSystem> system = make_system();
};

struct SetupRun {
  int exit_code = -1;
  std::int64_t pid = 0;
};

// The test build of TavoSetup with its temporary folder in `temp`.
SetupRun run_setup_test(const fs::path& temp, const fs::path& log,
                   std::vector<std::pair<std::string, std::string>> env_add = {}) {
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
  if (auto status = child->wait_for(std::chrono::seconds(60))) run.exit_code = status->code;
  return run;
}

bool is_empty_folder(const fs::path& p) { return fs::is_directory(p) && fs::directory_iterator(p) == fs::directory_iterator(); }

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
  for (const char* installer_exit : {"0", "5"}) {
    Scratch scratch;
    const fs::path log = scratch.path / L"run.log";
    const SetupRun run = run_setup_test(scratch.path, log, {{"SETUP_TEST_EXIT", installer_exit}});
    // The installer's own exit code is its business.
    EXPECT_EQ(run.exit_code, 0) << installer_exit;
    auto text = os::read_file(log);
    ASSERT_TRUE(text) << "the carried installer did not run";
    const fs::path folder = scratch.path / os::path_from_utf8("TavoSetup-" + std::to_string(run.pid));
    const fs::path expected = folder / os::path_from_utf8(installer_file_name());
    EXPECT_EQ(text.value(), "program " + os::path_to_utf8(expected) + "\n");  // and no "arg" lines
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(SetupWine, ClassicPathEndsQuietlyWhenTheFolderCannotBeMade) {
  Scratch scratch;
  const fs::path blocker = scratch.path / L"file";
  ASSERT_TRUE(os::write_whole_file(blocker, "x"));
  const fs::path log = scratch.path / L"run.log";
  EXPECT_EQ(run_setup_test(blocker, log).exit_code, 0);
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(SetupWine, WizardWantedStopsThisBuildClearly) {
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
    EXPECT_EQ(run_setup_test(scratch.path, log, c.env).exit_code, 101) << c.name;
    EXPECT_FALSE(fs::exists(log)) << c.name;
    EXPECT_TRUE(is_empty_folder(scratch.path)) << c.name;
  }
}

TEST_F(SetupWine, PackagedInstallerInstallsRegistersAndUninstalls) {
  EXPECT_FALSE(find_existing_install(*system));
  auto installer = prepare_installer(*system, built_in_payload());
  ASSERT_TRUE(installer) << installer.error().message;

  auto started = system->start(StartRequest{installer.value(), {"/S", "/CurrentUser"}, {{"__COMPAT_LAYER", "RunAsInvoker"}}});
  ASSERT_TRUE(started) << os::describe(started.error());
  std::optional<std::uint32_t> code;
  for (int i = 0; i < 1200 && !code; ++i) {
    code = started.value()->poll_exit();
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::error_code ignored;
  fs::remove_all(installer->parent_path(), ignored);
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
