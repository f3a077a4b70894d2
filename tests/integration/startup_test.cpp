// Start scenarios: arguments, stored mode and connection file → what opened,
// which dialogs, what "content" shows, which update work started, the tray.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "platform/os/environment.hpp"
#include "platform/window-shell/embedded_origin.hpp"
#include "src/lib/safe_mode.hpp"
#include "src/lib/shell_state.hpp"
#include "src/lib/startup_steps.hpp"
#include "src/local/local_http.hpp"
#include "src/mode/mode.hpp"
#include "startup_fixture.hpp"

namespace tavo::testing {
namespace {

using shell::MessageKind;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One expected dialog. The test compares these three fields and separately requires that the
// dialog has no buttons and does not block.
struct Shown {
  std::string title;
  MessageKind kind;
  std::string text;
};

constexpr const char* ONE_ONLY = "Only one workspace connection is allowed per launch.";
constexpr const char* CHOOSE_FILE = "Choose a workspace connection file.";
constexpr const char* NOT_ABSOLUTE = "Workspace connection file must be an existing absolute path.";
// Used by itself when a file named on the command line fails, and with PHONE_TAIL added when the
// default file does.
constexpr const char* CONNECTION_FAILED =
    "Workspace connection failed. Check the paired node, Access token and active folder grants.";
constexpr const char* CONNECTION_FILE = R"({"terminal_namespace":"ns","terminal_grants":["a"]})";

enum class Shows { FirstRun, LocalMode };
enum class DefaultFile { None, Present };

// One start and its expected outcome. The defaults describe a plain first start, so a row names
// only what differs. Designated initializers must follow the order of declaration, so moving a
// field means reordering the rows that use it.
struct Scenario {
  const char* name;
  std::vector<std::string> args;  // "{file}": an existing connection file; "{missing}": an absent one
  std::optional<Mode> stored;
  DefaultFile default_file = DefaultFile::None;
  const char* backend_mode = "normal";
  const char* node_mode = "ready";
  // expected
  std::vector<Shown> dialogs;
  Shows shows = Shows::FirstRun;
  bool connection = false;
  // Compared exactly and in order. Rows that end in Local Mode set it to empty, as no update work
  // starts there; if Local Mode fails, the default applies again.
  std::vector<std::string> updates{"timer", "idle"};
  const char* tooltip = "Tavo";
  bool visible = true;
  const char* stderr_text = "";
};

// GoogleTest finds this by its name and argument types and prints the scenario name in place of
// the raw bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

const std::string PHONE_TAIL =
    "\n\nPhone coding stays off for now. Change it in Local Mode \xE2\x86\x92 Settings \xE2\x86\x92 Agent.";
// This and the two constants around it are copied into SCENARIOS while that array is initialized.
// Initialization within a file runs from top to bottom, so they have to stay above it.
const std::vector<std::string> no_updates;
const Shown needs_account{"Workspace connection", MessageKind::Error, std::string(WORKSPACE_NEEDS_ACCOUNT)};

// The rows pin down which input wins: the later of "--local" and "--account", and either of them
// over the stored mode. The default connection file counts only in account mode, and a malformed
// "--workspace-config" keeps it from being tried at all.
const Scenario SCENARIOS[] = {
      {.name = "first start, nothing chosen"},
      {.name = "--local then --account is account mode",
       .args = {"--local", "--account"},
       .default_file = DefaultFile::Present,
       .connection = true},
      {.name = "--account then --local is Local Mode",
       .args = {"--account", "--local"},
       .default_file = DefaultFile::Present,
       .shows = Shows::LocalMode,
       .updates = no_updates},
      {.name = "stored Local Mode", .stored = Mode::Local, .shows = Shows::LocalMode, .updates = no_updates},
      {.name = "--account overrides the stored Local Mode", .args = {"--account"}, .stored = Mode::Local},
      {.name = "--workspace-config twice, Local Mode still starts",
       .args = {"--local", "--workspace-config", "{file}", "--workspace-config", "{file}"},
       .dialogs = {{"Workspace connection", MessageKind::Error, ONE_ONLY}},
       .shows = Shows::LocalMode,
       .updates = no_updates},
      {.name = "--workspace-config last",
       .args = {"--account", "--workspace-config"},
       .dialogs = {{"Workspace connection", MessageKind::Error, CHOOSE_FILE}}},
      {.name = "--workspace-config relative",
       .args = {"--account", "--workspace-config", "connection.json"},
       .dialogs = {{"Workspace connection", MessageKind::Error, NOT_ABSOLUTE}}},
      {.name = "--workspace-config missing file",
       .args = {"--account", "--workspace-config", "{missing}"},
       .dialogs = {{"Workspace connection", MessageKind::Error, NOT_ABSOLUTE}}},
      {.name = "malformed --workspace-config skips the default file in account mode",
       .args = {"--account", "--workspace-config"},
       .default_file = DefaultFile::Present,
       .dialogs = {{"Workspace connection", MessageKind::Error, CHOOSE_FILE}}},
      {.name = "--workspace-config before any mode is chosen",
       .args = {"--workspace-config", "{file}"},
       .dialogs = {needs_account}},
      {.name = "--workspace-config in Local Mode",
       .args = {"--workspace-config", "{file}"},
       .stored = Mode::Local,
       .dialogs = {needs_account},
       .shows = Shows::LocalMode,
       .updates = no_updates},
      {.name = "--workspace-config in account mode",
       .args = {"--account", "--workspace-config", "{file}"},
       .connection = true},
      {.name = "--workspace-config in account mode, node fails",
       .args = {"--account", "--workspace-config", "{file}"},
       .node_mode = "error",
       .dialogs = {{"Workspace connection", MessageKind::Error, CONNECTION_FAILED}}},
      {.name = "default connection file in account mode",
       .stored = Mode::Account,
       .default_file = DefaultFile::Present,
       .connection = true},
      {.name = "default connection file failing",
       .stored = Mode::Account,
       .default_file = DefaultFile::Present,
       .node_mode = "error",
       .dialogs = {{"Code from your phone", MessageKind::Warning, CONNECTION_FAILED + PHONE_TAIL}}},
      {.name = "default connection file without a mode is not used", .default_file = DefaultFile::Present},
      {.name = "--recovery twice: one notice, safe mode",
       .args = {"--recovery", "--recovery"},
       .dialogs = {{"Tavo recovery", MessageKind::Info, std::string(RECOVERY_TEXT)}},
       .tooltip = "Tavo (safe mode)"},
      {.name = "--safe-mode", .args = {"--safe-mode"}, .tooltip = "Tavo (safe mode)"},
      {.name = "near-misses of the flags do nothing",
       .args = {"--safe-mode=1", "--Recovery", "--HIDDEN", "--check-updates "}},
      {.name = "Local Mode failing",
       .args = {"--local"},
       .backend_mode = "early-exit",
       .stderr_text = "Local Mode unavailable: The local backend stopped before it was ready.\n"},
      {.name = "Local Mode failing still honours --check-updates",
       .args = {"--local", "--check-updates"},
       .backend_mode = "garbage",
       .updates = {"timer", "idle", "check manual"},
       .stderr_text = "Local Mode unavailable: Bad ready line: TAVO_LOCAL_READY not-a-port\n"},
      {.name = "Local Mode ignores --check-updates",
       .args = {"--local", "--check-updates"},
       .shows = Shows::LocalMode,
       .updates = no_updates},
      {.name = "--check-updates", .args = {"--check-updates"}, .updates = {"timer", "idle", "check manual"}},
      {.name = "--hidden", .args = {"--hidden"}, .visible = false},
      {.name = "--hidden in Local Mode",
       .args = {"--local", "--hidden"},
       .shows = Shows::LocalMode,
       .updates = no_updates,
       .visible = false},
};

class StartupTest : public ShellFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(StartupTest, Start) {
  const Scenario& s = GetParam();
  {
    // Both variables are set on every run, defaults included, so a failure mode chosen by an
    // earlier scenario cannot carry over. They must be in place before start.
    os::set_env("TAVO_TEST_BACKEND_MODE", s.backend_mode);
    os::set_env("TAVO_TEST_NODE_MODE", s.node_mode);
    auto file = write_file("connection.json", CONNECTION_FILE);
    std::vector<std::string> args;
    // Replaces the placeholders with real paths. The missing file is still an absolute path, so
    // that row tests existence and not the form of the path.
    for (const auto& a : s.args) {
      if (a == "{file}") args.push_back(file.string());
      else if (a == "{missing}") args.push_back((dir_ / "absent.json").string());
      else args.push_back(a);
    }
    // The folders are known once the application is built; the files go in
    // before its loop runs the setup routine.
    const auto data = os::app_folders("net.brevint.tavo").local_data;
#ifdef _WIN32
    ASSERT_EQ(data, os::path_from_utf8(*os::get_env("LOCALAPPDATA")) / "net.brevint.tavo");
#endif
    // With nothing stored no file is written at all, which is the state of a first start.
    if (s.stored) write_file(data / "mode.json", format_stored({*s.stored, 1}));
    if (s.default_file == DefaultFile::Present) write_file(data / "local" / "workspace-connection.json", CONNECTION_FILE);

    ::testing::internal::CaptureStderr();
    // Capturing begins before the start and ends after setup, so messages from a failing Local
    // Mode fall inside it.
    start({args});
    wait_for_setup();
    std::string err = ::testing::internal::GetCapturedStderr();
    // Confirms that the files above went where the application looks; with another folder, the
    // stored mode and default file would have been missed.
    ASSERT_EQ(local_data(), data);

    auto dialogs = backend_->dialogs();
    // Has to be an ASSERT, since the loop below uses one index for both lists.
    ASSERT_EQ(dialogs.size(), s.dialogs.size());
    for (std::size_t i = 0; i < dialogs.size(); ++i) {
      EXPECT_EQ(dialogs[i].dialog.title, s.dialogs[i].title);
      EXPECT_EQ(dialogs[i].dialog.kind, s.dialogs[i].kind);
      EXPECT_EQ(dialogs[i].dialog.text, s.dialogs[i].text);
      EXPECT_FALSE(dialogs[i].blocking);
      EXPECT_TRUE(dialogs[i].dialog.buttons.empty());
    }

    if (s.shows == Shows::LocalMode) {
      ASSERT_TRUE(port_.is_set());
      // Only the beginning is compared, with the port taken from the running application; whatever
      // follows "?local=" is left open.
      EXPECT_THAT(content_url(), StartsWith("http://127.0.0.1:" + std::to_string(*port_.get()) + "/?local="));
    } else {
      EXPECT_FALSE(port_.is_set());
      EXPECT_EQ(content_url(), shell::embedded_url("index.html"));
    }
    {
      // The records are read under their mutex because the application is still running. A
      // workspace connection alone leaves the Local Mode backend record null, so the two are
      // checked separately.
      std::lock_guard lock(local().records_mutex);
      EXPECT_EQ(local().connection != nullptr, s.connection);
      EXPECT_EQ(local().backend != nullptr, s.shows == Shows::LocalMode);
    }
    EXPECT_THAT(updates_->entries(), ElementsAreArray(s.updates));
    auto tray = backend_->tray("tavo");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, s.tooltip);
    EXPECT_EQ(backend_->window("main")->visible, s.visible);
    // An exact match, so rows without an expected text also require that the start printed nothing
    // to stderr.
    EXPECT_EQ(err, s.stderr_text);
    // A start never stores the mode it was given.
    EXPECT_EQ(read_mode(app_folders(*app_)), s.stored);
  }
}

// GoogleTest accepts only letters, digits and underscores here, so "--hidden in Local Mode"
// becomes "__hidden_in_Local_Mode". Names must also stay unique afterwards: two that differ only
// in punctuation would clash. The cast is needed because isalnum is undefined for negative char
// values.
std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info) {
  std::string out;
  for (char c : std::string(info.param.name)) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StartupTest, ::testing::ValuesIn(SCENARIOS), scenario_name);

}  // namespace
}  // namespace tavo::testing
