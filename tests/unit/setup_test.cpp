// TavoSetup's rules without a window: versions, reg output, the checks'
// decisions, progress rows and the shape of the answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/os/sha256.hpp"
#include "tavo-setup/app/commands.hpp"
#include "tavo-setup/app/prereqs.hpp"
#include "tavo-setup/app/progress.hpp"
#include "tavo-setup/app/registry.hpp"
#include "tavo-setup/app/setup.hpp"
#include "platform/window-shell/permissions.hpp"

namespace tavo_setup {

// Declared outside the unnamed namespace so that it names the definition in tavo_setup. A const at
// namespace scope is local to its file unless it is marked extern.
extern const std::string_view SETUP_CONF_JSON;

namespace {

using Json = nlohmann::json;

// A computer in memory: reg answers per key, files, free space.
class FakeSystem final : public SetupSystem {
 public:
  std::map<std::string, std::string> reg_output;  // key → stdout of "reg query key"
  // False makes reg itself fail to start, which is a different answer from a key that is not
  // found.
  bool reg_startable = true;
  // The default is what tasklist prints when nothing matches. Without a value, tasklist cannot be
  // started.
  std::optional<std::string> tasklist = "INFO: No tasks are running which match the specified criteria.";
  std::map<std::string, std::string> env{{"LOCALAPPDATA", "/home/u/local"}, {"ProgramFiles", "/pf"}};
  std::vector<std::string> paths;  // existing paths; files end in ".exe"
  // 10 GiB by default; without a value, free_bytes returns an error.
  std::optional<std::uint64_t> free = 10ull << 30;

  // Anything other than Tasklist is answered as a reg query. A known key gives exit code 0 and its
  // text, an unknown one exit code 1 and no text, and a reg that cannot start gives an error, so
  // callers meet all three outcomes.
  os::Result<ProgramOutput, os::OsError> run_system_program(SystemProgram program,
                                                            const std::vector<std::string>& args) override {
    if (program == SystemProgram::Tasklist) {
      if (!tasklist) return os::OsError{2, "not found"};
      return ProgramOutput{0, *tasklist};
    }
    if (!reg_startable) return os::OsError{2, "not found"};
    // The key is the second argument, after the word query; at() throws if a caller passes fewer.
    auto it = reg_output.find(args.at(1));
    if (it == reg_output.end()) return ProgramOutput{1, ""};
    return ProgramOutput{0, it->second};
  }
  std::optional<std::string> registry_text(const std::string&, const std::string&) override { return std::nullopt; }
  os::Result<std::uint64_t, os::OsError> free_bytes(const std::filesystem::path&) override {
    if (!free) return os::OsError{5, "denied"};
    return *free;
  }
  bool exists(const std::filesystem::path& p) override {
    // Compares the full text, so case counts here, unlike on a Windows disk: Tavo.exe and tavo.exe
    // are two different files to the tests.
    return std::find(paths.begin(), paths.end(), p.string()) != paths.end();
  }
  bool is_file(const std::filesystem::path& p) override { return exists(p) && p.extension() == ".exe"; }
  // No program can be started through this fake. Tests that need a running installer put a process
  // into the state themselves.
  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start(const StartRequest&) override {
    return os::OsError{2, "not here"};
  }
  os::Result<std::unique_ptr<RunningProgram>, os::OsError> start_elevated(const std::filesystem::path&,
                                                                          const std::string&,
                                                                          const os::HeldFile*) override {
    // The same code that the progress rows report as a declined Windows permission.
    return os::OsError{1223, "refused"};
  }
  os::Result<std::uint32_t, os::OsError> run_and_wait(const StartRequest&) override { return os::OsError{2, "no"}; }
  std::filesystem::path temp_dir() override { return "/tmp"; }
  std::optional<std::string> get_env(const std::string& name) override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::int64_t process_id() override { return 7; }
  void show_error(const std::string&, const std::string&) override {}
  os::Status set_border_colour(shell::Window&, std::uint32_t) override { return {}; }
};

const std::string USER_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo";
// The place where 32-bit installers register on 64-bit Windows, for all users.
const std::string MACHINE32_KEY = "HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo";

// Writes one entry the way reg query prints it: a header line with the key, then indented lines of
// name, type and value, with blank lines around them so that blocks can be joined. The header
// names HKEY_CURRENT_USER even when a test files the text under a machine key, so the scope cannot
// come from it.
std::string block(const std::string& version, const std::string& location = "C:\\Tavo",
                  const std::string& name = "Tavo") {
  return "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tavo\r\n"
         "    DisplayName    REG_SZ    " + name + "\r\n"
         "    DisplayVersion    REG_SZ    " + version + "\r\n"
         "    InstallLocation    REG_SZ    " + location + "\r\n"
         "    UninstallString    REG_SZ    \"C:\\Tavo\\uninstall.exe\"\r\n\r\n";
}

TEST(Versions, PiecesAndModes) {
  // The text is split at the dots and each piece counts by its leading digits, after an optional
  // plus sign. A piece without them, or one too large for 64 bits, counts as 0. So v18.1 gives 0
  // and 1, 18..1 gives 18, 0 and 1, and the empty text gives a single 0.
  const std::pair<std::string, std::vector<std::uint64_t>> pieces[] = {
      {"18.0.0", {18, 0, 0}},   {"18.0", {18, 0}},  {"+18.0.0", {18, 0, 0}}, {"18.0.0-beta", {18, 0, 0}},
      {"v18.1", {0, 1}},        {"18..1", {18, 0, 1}}, {"18.0.", {18, 0, 0}}, {"", {0}},
      {"18446744073709551616.1", {0, 1}}, {"18446744073709551615", {18446744073709551615ull}},
      {" 18", {0}},             {"-1.2", {0, 2}},   {"+", {0}},
  };
  for (const auto& [text, numbers] : pieces) EXPECT_EQ(parse_version(text), numbers) << text;

  const std::pair<std::optional<std::string>, std::string> modes[] = {
      {std::nullopt, "install"}, {"", "upgrade"},          {"17.4.2", "upgrade"},   {"18.0", "upgrade"},
      {"18.0.0", "reinstall"},   {"18.0.0-beta", "reinstall"}, {"18.0.0.0", "downgrade"}, {"18.0.1", "downgrade"},
      {"v19", "upgrade"},        {"100", "downgrade"},
  };
  for (const auto& [version, mode] : modes) EXPECT_EQ(install_mode(version), mode) << version.value_or("(none)");
}

TEST(RegOutput, UninstallBlocks) {
  struct Case {
    const char* what;
    std::string output;
    std::optional<ExistingInstall> entry;
  };
  // Value names match in any case, but the DisplayName value must be exactly Tavo. Missing values
  // become empty strings and do not rule the entry out. Quotes around the location are removed,
  // while the uninstall command keeps its own. Blanks inside a value stay, as in D:\a    b.
  const Case cases[] = {
      {"plain", block("17.4.2"), ExistingInstall{"17.4.2", "C:\\Tavo", "\"C:\\Tavo\\uninstall.exe\"", "currentUser"}},
      {"line feeds only", "HKEY_X\n    DisplayName    REG_SZ    Tavo\n    DisplayVersion    REG_SZ    1\n",
       ExistingInstall{"1", "", "", "currentUser"}},
      {"last line without a line end", "HKEY_X\r\n    DisplayName    REG_SZ    Tavo",
       ExistingInstall{"", "", "", "currentUser"}},
      {"quoted location, one quote only at the end", block("1", "\"\"C:\\Tavo\""),
       ExistingInstall{"1", "C:\\Tavo", "\"C:\\Tavo\\uninstall.exe\"", "currentUser"}},
      {"name in other case",
       "HKEY_X\r\n    displayname    REG_SZ    Tavo\r\n    INSTALLLOCATION    REG_EXPAND_SZ    D:\\a    b\r\n",
       ExistingInstall{"", "D:\\a    b", "", "currentUser"}},
      {"another product", block("1", "C:\\Tavo", "tavo"), std::nullopt},
      {"another product too", block("1", "C:\\Tavo", "Tavo Beta"), std::nullopt},
      {"not a REG_ type", "HKEY_X\r\n    DisplayName    SZ    Tavo\r\n", std::nullopt},
      {"values trimmed, no-break space included", "HKEY_X\r\n    DisplayName    REG_SZ    Tavo\xC2\xA0 \r\n",
       ExistingInstall{"", "", "", "currentUser"}},
      {"reg's error text", "ERROR: The system was unable to find the specified registry key or value.\r\n",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_uninstall_query(c.output, "currentUser"), c.entry) << c.what;

  // The first matching block wins; a subkey header ends a block.
  const std::string two = block("2", "C:\\A", "Other") + block("3", "C:\\B") + block("4", "C:\\C");
  // The block with version 2 belongs to another product and is passed over; 3 matches, so 4 is not
  // used.
  EXPECT_EQ(parse_uninstall_query(two, "allUsers")->version, "3");
  // The scope is the one the caller passed in, although the text itself says HKEY_CURRENT_USER.
  EXPECT_EQ(parse_uninstall_query(two, "allUsers")->scope, "allUsers");
}

TEST(RegOutput, RootsInOrder) {
  FakeSystem fake;
  // Every key is unknown to the fake at this point, so each query ends with exit code 1.
  EXPECT_FALSE(find_existing_install(fake));
  fake.reg_output[MACHINE32_KEY] = block("17.0.0");
  auto found = find_existing_install(fake);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->scope, "allUsers");
  fake.reg_output[USER_KEY] = block("18.0.0");
  // The machine entry is still there, so this shows that the user's own key takes precedence.
  EXPECT_EQ(find_existing_install(fake)->scope, "currentUser");
  fake.reg_startable = false;
  // A reg that cannot start counts as nothing installed, even though both entries are still
  // present.
  EXPECT_FALSE(find_existing_install(fake));
}

TEST(Prereqs, Decisions) {
  const std::string bytes = "MZ payload";
  // The true hash of the bytes, so the integrity check passes in every case of the table.
  const std::string good = os::sha256_hex(bytes);
  struct Case {
    const char* what;
    std::function<void(FakeSystem&)> arrange;
    std::string scope;
    std::vector<std::string> ids;  // "id:pass:severity"
    // Turns false only when a check with severity error fails. Warnings are listed with pass set
    // and do not block.
    bool ok;
  };
  // Makes the two install roots exist. A case that also needs this calls it first and then changes
  // what it tests.
  auto base = [](FakeSystem& f) { f.paths = {"/home/u/local", "/pf"}; };
  // The limit itself is enough space and one byte less is not. Space that cannot be measured turns
  // into a passing warning, and a missing tasklist adds no row. In the last case the downgrade
  // only warns; what blocks is that Tavo is installed for the current user while all users was
  // chosen.
  const Case cases[] = {
      {"fresh", base, "currentUser", {"This PC:1:error", "Disk space:1:error", "Installer integrity:1:error"}, true},
      {"all users warns",
       base,
       "allUsers",
       {"This PC:1:error", "Disk space:1:error", "Installer integrity:1:error", "Administrator permission:1:warn"},
       true},
      {"exactly enough space", [&](FakeSystem& f) { base(f); f.free = REQUIRED_FREE_BYTES; }, "currentUser",
       {"This PC:1:error", "Disk space:1:error", "Installer integrity:1:error"}, true},
      {"one byte short", [&](FakeSystem& f) { base(f); f.free = REQUIRED_FREE_BYTES - 1; }, "currentUser",
       {"This PC:1:error", "Disk space:0:error", "Installer integrity:1:error"}, false},
      {"free space unknown", [&](FakeSystem& f) { base(f); f.free.reset(); }, "currentUser",
       {"This PC:1:error", "Disk space:1:warn", "Installer integrity:1:error"}, true},
      {"no folder at all", [](FakeSystem& f) { f.env.clear(); }, "currentUser",
       {"This PC:1:error", "Disk space:1:warn", "Installer integrity:1:error"}, true},
      {"Tavo open", [&](FakeSystem& f) { base(f); f.tasklist = "TAVO.EXE   12 Console"; }, "currentUser",
       {"This PC:1:error", "Disk space:1:error", "Installer integrity:1:error", "Tavo is open:1:warn"}, true},
      {"no tasklist", [&](FakeSystem& f) { base(f); f.tasklist.reset(); }, "currentUser",
       {"This PC:1:error", "Disk space:1:error", "Installer integrity:1:error"}, true},
      {"downgrade warns, scope differs", [&](FakeSystem& f) { base(f); f.reg_output[USER_KEY] = block("19.0"); },
       "allUsers",
       {"This PC:1:error", "Disk space:1:error", "Installer integrity:1:error", "Administrator permission:1:warn",
        "Existing install:1:warn", "Install scope:0:error"},
       false},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so no registry entry or folder carries over to the next.
    FakeSystem fake;
    c.arrange(fake);
    auto checks = prereq_checks(fake, Payload{bytes, good}, c.scope);
    std::vector<std::string> ids;
    // Folds a row into one text: a failed disk check reads Disk space:0:error. Comparing the lists
    // then also fixes the order of the rows.
    for (const auto& ch : checks) ids.push_back(ch.id + ":" + (ch.pass ? "1" : "0") + ":" + ch.severity);
    EXPECT_EQ(ids, c.ids) << c.what;
    EXPECT_EQ(prereqs_answer(checks)["ok"], c.ok) << c.what;
  }

  FakeSystem fake;
  base(fake);
  // 1.5 times 2 to the power of 30, which the detail shows as 1.5 GB.
  fake.free = 1610612736;
  // Sixty-four letters have the shape of a SHA-256 but do not match the bytes, so the third check
  // fails.
  auto checks = prereq_checks(fake, Payload{bytes, std::string(64, 'a')}, "currentUser");
  EXPECT_EQ(checks[1].detail, "1.5 GB free on the install drive, about 0.5 GB needed");
  EXPECT_FALSE(checks[2].pass);
  // The text shows the first 16 of the 64 digits, also when the check has failed.
  EXPECT_EQ(checks[2].detail, "Tavo 18.0.0 installer, SHA-256 aaaaaaaaaaaaaaaa\u2026");
  // An entry without a version is still an install. The empty text parses to 0, hence the upgrade,
  // and it leaves two blanks in the message.
  fake.reg_output[USER_KEY] = block("");
  checks = prereq_checks(fake, Payload{bytes, good}, "currentUser");
  // The installed scope equals the chosen one, so no scope row follows and the existing install is
  // last.
  EXPECT_EQ(checks.back().detail, "Tavo  is installed: it will be upgraded to 18.0.0. Your chats and settings stay.");
  // Thirty characters are enough to fix the outer key and that detail comes first in a check.
  EXPECT_EQ(prereqs_answer(checks).dump().substr(0, 30), R"({"checks":[{"detail":"64-bit W)");
}

// A process whose state is fixed from the start: with a code it has ended, without one it is still
// running. No real program is involved, and wait returns at once, with 0 when there is no code.
class FakeProcess final : public RunningProgram {
 public:
  explicit FakeProcess(std::optional<std::uint32_t> code) : code_(code) {}
  std::optional<std::uint32_t> poll_exit() override { return code_; }
  void terminate() override {}
  os::Result<std::uint32_t, os::OsError> wait() override { return code_.value_or(0); }

 private:
  std::optional<std::uint32_t> code_;
};

TEST(Progress, Rows) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    // Without a value the installer is still running.
    std::optional<std::uint32_t> exit;
    // program says whether the executable exists, registered whether the uninstall entry changed
    // since the start.
    bool program, registered, canceled;
    // Time since the start. It matters while nothing is visible yet: at 2 seconds the row is still
    // starting, at 3 it is installing.
    std::chrono::seconds age;
    std::string scope;
    std::string phase;
    int percent;
    // Without a value until the outcome is known, that is in every row where the installer still
    // runs.
    std::optional<bool> ok;
    std::string message;
  };
  // The rows follow the order of the decisions. A cancel comes before everything, then a non-zero
  // exit code, and an exit code of 0 counts as done only with both the program and the entry in
  // place. While it runs, the entry, the program and then the time pick the phase. 0xC0000005 is
  // shown as a signed number: 3221225477 less 4294967296 is -1073741819. The scope is compared
  // exactly, so AllUsers gets the message for a single user.
  const Case cases[] = {
      {"canceled wins", 1, true, true, true, 9s, "currentUser", "canceled", 0, false, "Installation canceled."},
      {"code 2", 2, true, true, false, 9s, "currentUser", "fail", 100, false,
       "The installer was canceled or Tavo couldn\u2019t be closed. Close Tavo and try again."},
      {"code 1223", 1223, false, false, false, 9s, "currentUser", "fail", 100, false,
       "Windows permission was declined, so nothing was installed."},
      {"signed code", 0xC0000005u, false, false, false, 9s, "currentUser", "fail", 100, false,
       "The installer stopped with code -1073741819. Nothing else was changed; you can try again."},
      {"done", 0, true, true, false, 9s, "currentUser", "done", 100, true, "Tavo 18.0.0 is installed."},
      {"ended, not registered", 0, true, false, false, 9s, "currentUser", "fail", 100, false,
       "The installer finished, but Tavo wasn\u2019t found where Windows says it is. Try again, or run the classic "
       "installer."},
      {"finishing", std::nullopt, true, true, false, 9s, "currentUser", "finishing", 90, std::nullopt,
       "Registering Tavo with Windows\u2026"},
      {"copying", std::nullopt, true, false, false, 9s, "currentUser", "copying", 60, std::nullopt,
       "Copying Tavo\u2019s files\u2026"},
      {"starting", std::nullopt, false, false, false, 2s, "allUsers", "starting", 10, std::nullopt,
       "Starting the Tavo installer\u2026"},
      {"installing for everyone", std::nullopt, false, false, false, 3s, "allUsers", "installing", 30, std::nullopt,
       "Installing\u2026 (if Windows asks for permission, answer it first)"},
      {"installing", std::nullopt, false, false, false, 3s, "AllUsers", "installing", 30, std::nullopt,
       "Installing Tavo\u2026"},
  };
  for (const auto& c : cases) {
    FakeSystem fake;
    // The entry before the start was the old 17.0; "registered" means it changed.
    fake.reg_output[USER_KEY] = block(c.registered ? "18.1.0" : "17.0", "");
    // The entry has an empty location, so the program is looked for in the default folder of the
    // scope: under ProgramFiles for all users, otherwise under LOCALAPPDATA.
    if (c.program) fake.paths.push_back(c.scope == "allUsers" ? "/pf/Tavo/Tavo.exe" : "/home/u/local/Tavo/Tavo.exe");
    InstallState state;
    state.process = Child{std::make_unique<FakeProcess>(c.exit)};
    state.scope = c.scope;
    // Built from the same text as the unchanged entry above, so the two compare equal unless the
    // case sets registered.
    state.entry_before = parse_uninstall_query(block("17.0", ""), "currentUser");
    // Moves the start into the past instead of sleeping. The 2-second row stays below 3 as long as
    // the call comes within a second.
    state.started_at = std::chrono::steady_clock::now() - c.age;
    state.canceled = c.canceled;
    auto r = install_progress(fake, state);
    EXPECT_EQ(r.phase, c.phase) << c.what;
    EXPECT_EQ(r.percent, c.percent) << c.what;
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    // The path is given only on success, even when the program already exists in other phases.
    EXPECT_EQ(r.exe_path.has_value(), c.phase == "done") << c.what;
    // install_progress writes the polled code into the state it is given. The canceled row expects
    // it too, so the process is polled even when the cancel decides the answer.
    EXPECT_EQ(state.exit_code, c.exit) << c.what;
  }

  // A reinstall leaves the entry as it was; its version still counts.
  FakeSystem fake;
  fake.reg_output[USER_KEY] = block("18.0.0", "");
  // Lower case on purpose: the fake compares names exactly, so the search has to try this spelling
  // as well.
  fake.paths.push_back("/home/u/local/Tavo/tavo.exe");
  InstallState state;
  state.process = Elevated{std::make_unique<FakeProcess>(0)};
  // Equal to the entry in the registry, so there is no change to see; the run is done because the
  // version is already 18.0.0.
  state.entry_before = parse_uninstall_query(block("18.0.0", ""), "currentUser");
  auto r = install_progress(fake, state);
  EXPECT_EQ(r.phase, "done");
  EXPECT_EQ(r.exe_path, "/home/u/local/Tavo/tavo.exe");
  // Compares the whole text, so the order of the keys is part of the check. started_at was not
  // set, and seconds is then 0.
  EXPECT_EQ(to_json(r).dump(), R"({"phase":"done","message":"Tavo 18.0.0 is installed.","percent":100,"ok":true,)"
                               R"("exePath":"/home/u/local/Tavo/tavo.exe","seconds":0})");
  // A state without a process has nothing to poll. Dereferencing the temporary pointer gives an
  // object that can be passed by reference and lives until the statement ends.
  EXPECT_EQ(install_progress(fake, *std::make_unique<InstallState>()).message, "Not started.");
}

TEST(Commands, SwitchesPathsAndAnswers) {
  // Only the exact word allUsers selects all users; any other scope, such as everyone, falls back
  // to the current user. /NS is added when no desktop shortcut is wanted.
  const std::tuple<std::string, bool, std::vector<std::string>> switches[] = {
      {"allUsers", false, {"/S", "/AllUsers", "/NS"}},
      {"currentUser", true, {"/S", "/CurrentUser"}},
      {"everyone", true, {"/S", "/CurrentUser"}},
  };
  for (const auto& [scope, shortcut, expected] : switches) EXPECT_EQ(installer_switches(scope, shortcut), expected);

  // A command that begins with a quote gives the text up to the next quote, or up to the end if
  // there is none. Otherwise blanks in front are dropped and the path ends at the first blank.
  const std::pair<std::string, std::string> paths[] = {
      {"\"C:\\Program Files\\Tavo\\uninstall.exe\" /AllUsers", "C:\\Program Files\\Tavo\\uninstall.exe"},
      {"  C:\\Tavo\\uninstall.exe /S ", "C:\\Tavo\\uninstall.exe"},
      {"C:\\Program Files\\Tavo\\uninstall.exe", "C:\\Program"},
      {"\"C:\\open ended", "C:\\open ended"},
      {"", ""},
  };
  for (const auto& [command, path] : paths) EXPECT_EQ(uninstaller_path(command), path) << command;

  // The first entry is the program's own name. The switches must match exactly, so other case or
  // an added =1 has no effect, and --options overrules --quick.
  const std::pair<std::vector<std::string>, std::string> express_cases[] = {
      {{"setup"}, "choose"},
      {{"setup", "--quick"}, "quick"},
      {{"setup", "--quick", "--options"}, "wizard"},
      {{"setup", "--QUICK"}, "choose"},
      {{"setup", "--quick=1"}, "choose"},
  };
  for (const auto& [args, answer] : express_cases) EXPECT_EQ(express(args), answer);

  auto fake = std::make_shared<FakeSystem>();
  fake->reg_output[USER_KEY] = block("17.4.2", "");
  // Four bytes, which come back as payloadBytes. The hash does not fit them, and defaults does not
  // mind.
  App app(fake, Payload{"MZ..", "x"});
  auto d = defaults(app);
  ASSERT_TRUE(d);
  // The old entry has no location, so the destination is the default folder below LOCALAPPDATA.
  // 17.4.2 is lower than 18.0.0, hence the mode upgrade.
  EXPECT_EQ(d->dump(),
            R"({"version":"18.0.0","destination":"/home/u/local/Tavo","destinations":{"allUsers":"/pf/Tavo",)"
            R"("currentUser":"/home/u/local/Tavo"},"scope":"currentUser","desktopShortcut":true,)"
            R"("existing":{"version":"17.4.2","location":"","uninstall":"\"C:\\Tavo\\uninstall.exe\"",)"
            R"("scope":"currentUser"},"mode":"upgrade","payloadBytes":4})");
}

// An installer that does not end when told to: an elevated one whose handle
// may not stop it, or one that hangs on its way out.
class StubbornInstaller final : public RunningProgram {
 public:
  // Keeps saying that it runs until the test sets ended, whatever terminate was told.
  std::optional<std::uint32_t> poll_exit() override { return ended ? std::optional<std::uint32_t>(1) : std::nullopt; }
  // Only counts the calls, so the test can see that a stop was asked for without the process going
  // away.
  void terminate() override { ++terminated; }
  os::Result<std::uint32_t, os::OsError> wait() override { return os::OsError{0, "waits forever"}; }
  bool ended = false;
  int terminated = 0;
};

// cancel answers at once; the installer's folder, still in use, goes at the
// first command that sees the installer gone.
TEST(Commands, CancelDoesNotWaitForTheInstallerToEnd) {
  // The process id keeps runs at the same time from deleting each other's folder.
  const auto folder = std::filesystem::path(::testing::TempDir()) / ("TavoSetup-cancel-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so no open handle of the test's own
  // stands in the way of removing the folder.
  std::ofstream(folder / "Tavo_18.0.0_x64-setup.exe") << "MZ";
  App app(std::make_shared<FakeSystem>(), Payload{"MZ..", "x"});
  auto installer = std::make_unique<StubbornInstaller>();
  // Taken before the pointer is moved. The move hands over ownership but leaves the object where
  // it is, so the reference works as long as the state keeps the process.
  auto& stubborn = *installer;
  app.state.process = Child{std::move(installer)};
  app.state.scope = "currentUser";
  app.state.temp_dir = folder;
  app.state.started_at = std::chrono::steady_clock::now();

  const auto before = std::chrono::steady_clock::now();
  auto answer = cancel(app);
  // A cancel that waited for the installer would not return in time, because the fake reports no
  // exit until ended is set further down.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "cancel held the window";
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"canceled":true,"partial":false})");
  EXPECT_EQ(stubborn.terminated, 1);
  // The installer still counts as running here, yet the page is told canceled at once.
  EXPECT_EQ(progress(app).value()["phase"], "canceled");
  EXPECT_TRUE(std::filesystem::exists(folder)) << "removed while the installer still ran from it";

  // From now on poll_exit gives a code. The next progress call sees it and removes the folder; the
  // cancel itself is not repeated.
  stubborn.ended = true;
  EXPECT_EQ(progress(app).value()["phase"], "canceled");
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Cleans up when an expectation above failed; if the folder is already gone this does nothing.
  std::filesystem::remove_all(folder);
}

TEST(Context, CarriedInstallerAndGrant) {
  // Windows programs begin with these two letters, so this catches a payload that is not an
  // executable.
  EXPECT_EQ(PAYLOAD.substr(0, 2), "MZ");
  // The stored hash must belong to the carried bytes, or the integrity check of prereqs would fail
  // on every computer.
  EXPECT_EQ(os::sha256_hex(PAYLOAD), PAYLOAD_SHA256);

  const auto config = build_setup_context();
  EXPECT_EQ(config.identity.version, "1.0.0");
  // Ends the test here if there is no window, as the next line reads the first one.
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.windows[0].window.title, "Tavo Setup");
  EXPECT_EQ(shell::serialize_csp(config.csp),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'");
  // Asks the access list whether a page at url in the given window may run the command.
  auto admitted = [&](const std::string& command, const std::string& window, const std::string& url) {
    return shell::check_command(config.acl, {command, window, window, url, true}).ok();
  };
  const std::string page = "shell://app.localhost/index.html";
  // Each command is tried three ways: from the main window on the program's own page it is
  // allowed, while another window or another address is refused. A grant therefore depends on both
  // window and page.
  for (const char* command : {"defaults", "express", "prereqs", "install", "progress", "cancel", "cleanup", "launch",
                              "quit", "plugin:window|minimize", "plugin:window|start_dragging", "plugin:app|version"}) {
    EXPECT_TRUE(admitted(command, "main", page)) << command;
    EXPECT_FALSE(admitted(command, "other", page)) << command;
    EXPECT_FALSE(admitted(command, "main", "https://example.com/")) << command;
  }
  // These are asked from the right window and page and are still refused, because a command has to
  // be granted by name.
  for (const char* command : {"plugin:window|close", "plugin:window|toggle_maximize", "plugin:window|set_title"}) {
    EXPECT_FALSE(admitted(command, "main", page)) << command;
  }
  // With no deny rules, the refusals above come from the missing grants alone.
  EXPECT_TRUE(config.acl.denied.empty());
}

TEST(Context, BundleIconsNameFilesBesideTheConfiguration) {
  const Json conf = Json::parse(SETUP_CONF_JSON);
  const auto& icons = conf.at("bundle").at("icons");
  // The order counts as well as the names. The loop below then checks that each one exists on
  // disk.
  ASSERT_EQ(icons, (Json{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
  for (const auto& icon : icons) {
    // The names in the configuration are relative to the setup program's own source folder.
    const std::filesystem::path file = std::filesystem::path(SETUP_APP_DIR) / icon.get<std::string>();
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    // An empty file would pass the check above, so the size is looked at too.
    EXPECT_GT(std::filesystem::file_size(file), 0u) << file;
  }
}

}  // namespace
}  // namespace tavo_setup
