/*
 * Checks how a local launch gets its settings: the workspace file named on the command line or
 * found in the data folder, the terminal access read from a file's text, the launch line in JSON
 * and the environment changes for the backend. The first two groups share a fixture that makes
 * real files and folders, since the functions under test look at the disk. The others pass plain
 * values in and compare what comes back. Refusals matter as much as successes here, so the tables
 * pair accepted input with near misses and pin the exact error text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/random.hpp"
#include "platform/os/utf8.hpp"
#include "src/local/local_backend.hpp"
#include "src/local/workspace_connection.hpp"

namespace tavo {
namespace {

namespace fs = std::filesystem;

class WorkspaceArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix gives each test its own folder, so runs at the same time do not meet and
    // TearDown can delete the whole tree.
    dir_ = os::temp_dir() / ("tavo-args-" + os::random_hex(6));
    ASSERT_TRUE(os::create_directories(dir_ / "folder"));
    file_ = dir_ / "connection.json";
    other_ = dir_ / "other.json";
    ASSERT_TRUE(os::write_file_atomic(file_, "{}"));
    ASSERT_TRUE(os::write_file_atomic(other_, "{}"));
    // A folder name with an accent, a space and Chinese characters, built from UTF-8, shows
    // whether a path survives the trip from argument text to file system and back.
    accented_ = dir_ / os::path_from_utf8("Café 文档") / "connection.json";
    ASSERT_TRUE(os::create_directories(accented_.parent_path()));
    ASSERT_TRUE(os::write_file_atomic(accented_, "{}"));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, file_, other_, accented_;
};

TEST_F(WorkspaceArgs, Table) {
  const std::string file = file_.string();
  const std::string other = other_.string();
  // Converted to UTF-8 explicitly, because string() on Windows uses the narrow code page, which
  // may not hold these characters.
  const std::string accented = os::path_to_utf8(accented_);
  // One message covers a relative path, a missing file, a folder and an option name taken as the
  // value.
  const std::string bad = "Workspace connection file must be an existing absolute path.";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> path;
    std::optional<std::string> error;
  } cases[] = {
      {{"tavo"}, std::nullopt, std::nullopt},
      {{"tavo", "--workspace-config", file}, file, std::nullopt},
      {{"tavo", "--account", "--workspace-config", file, "--hidden"}, file, std::nullopt},
      {{"tavo", "--workspace-config", accented}, accented, std::nullopt},
      {{"tavo", "--workspace-config=" + file}, std::nullopt, std::nullopt},  // no "=" form
      {{"tavo", "--workspace-config"}, std::nullopt, "Choose a workspace connection file."},
      {{"tavo", "--workspace-config", "connection.json"}, std::nullopt, bad},
      {{"tavo", "--workspace-config", (dir_ / "missing.json").string()}, std::nullopt, bad},
      {{"tavo", "--workspace-config", (dir_ / "folder").string()}, std::nullopt, bad},
      // The value is taken whatever it looks like.
      {{"tavo", "--workspace-config", "--workspace-config", file}, std::nullopt, bad},
      {{"tavo", "--workspace-config", file, "--workspace-config", other}, std::nullopt,
       "Only one workspace connection is allowed per launch."},
      {{"tavo", "--workspace-config", file, "--workspace-config"}, std::nullopt,
       "Only one workspace connection is allowed per launch."},
      // Scanning stops at the first problem.
      {{"tavo", "--workspace-config", "rel", "--workspace-config", file}, std::nullopt, bad},
  };
  for (const auto& c : cases) {
    auto got = workspace_config_from_args(c.args);
    EXPECT_EQ(got.error, c.error) << ::testing::PrintToString(c.args);
    // The path is turned back into UTF-8 before comparing, and a missing path stays nullopt, so
    // the rows that expect an error also prove that no path came with it.
    EXPECT_EQ(got.path ? std::optional<std::string>(os::path_to_utf8(*got.path)) : std::nullopt, c.path)
        << ::testing::PrintToString(c.args);
  }
}

// The default file is looked up as local/workspace-connection.json under the first of the folders.
// The three states are tried in order at that same place: absent, a folder, a regular file.
TEST_F(WorkspaceArgs, DefaultConnectionFileMustBeAFile) {
  os::AppFolders folders{dir_ / "data", dir_ / "roaming", dir_};
  EXPECT_EQ(default_connection_file(folders), std::nullopt);
  ASSERT_TRUE(os::create_directories(dir_ / "data" / "local" / "workspace-connection.json"));
  EXPECT_EQ(default_connection_file(folders), std::nullopt);  // a folder
  // The folder has to go first, since the file written next takes the same name. It is empty, so a
  // plain remove is enough.
  fs::remove(dir_ / "data" / "local" / "workspace-connection.json");
  ASSERT_TRUE(os::write_file_atomic(dir_ / "data" / "local" / "workspace-connection.json", "{}"));
  EXPECT_EQ(default_connection_file(folders), dir_ / "data" / "local" / "workspace-connection.json");
  // With no folders set there is no place to look, and the answer is nullopt rather than a path
  // relative to the working directory.
  EXPECT_EQ(default_connection_file(os::AppFolders{}), std::nullopt);
}

// A row with a nullopt namespace expects no access at all. Grants are joined with commas exactly
// as written, and entries that are not strings are dropped: ["a","b",7] gives "a,b", while [1,2]
// leaves nothing and is refused like an empty list. A single empty string still counts as a grant.
// White space after the object is accepted, but a byte order mark, a second value or a NUL
// followed by text is not.
TEST(TerminalAccess, Table) {
  struct Case {
    std::string file;
    std::optional<std::string> name_space;
    std::string grants;
  } cases[] = {
      {R"({"terminal_namespace":"ns","terminal_grants":["a","b",7]})", "ns", "a,b"},
      {R"({"terminal_namespace":"","terminal_grants":[""]})", "", ""},
      {R"({"terminal_namespace":"n","terminal_grants":[" a ","b,c"],"other":1})", "n", " a ,b,c"},
      {"{\"terminal_namespace\":\"n\",\"terminal_grants\":[\"a\"]}\n \t", "n", "a"},
      {R"({"terminal_namespace":"ns","terminal_grants":[1,2]})", std::nullopt, ""},
      {R"({"terminal_namespace":"ns","terminal_grants":[]})", std::nullopt, ""},
      {R"({"terminal_grants":["a"]})", std::nullopt, ""},
      {R"({"terminal_namespace":3,"terminal_grants":["a"]})", std::nullopt, ""},
      {R"({"terminal_namespace":"ns","terminal_grants":"a"})", std::nullopt, ""},
      {R"(["terminal_namespace"])", std::nullopt, ""},
      {"\xEF\xBB\xBF{\"terminal_namespace\":\"n\",\"terminal_grants\":[\"a\"]}", std::nullopt, ""},
      {R"({"terminal_namespace":"n","terminal_grants":["a"]} {})", std::nullopt, ""},
      {std::string(R"({"terminal_namespace":"n","terminal_grants":["a"]})") + '\0' + "garbage", std::nullopt, ""},
      {"not json", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = terminal_access_from_file(c.file);
    // Stops the test on a mismatch, because the checks below read both optionals.
    ASSERT_EQ(got.has_value(), c.name_space.has_value()) << c.file;
    if (got) {
      EXPECT_EQ(got->name_space, *c.name_space) << c.file;
      EXPECT_EQ(got->grants, c.grants) << c.file;
    }
  }
}

// The line is compared byte for byte: no spaces, keys in alphabetical order, one newline at the
// end. A missing shell token is written as null, not left out.
TEST(WorkspaceLaunchLine, CompactInNameOrder) {
  std::string token(64, 'b');
  EXPECT_EQ(workspace_launch_line(std::nullopt, token, 4100),
            "{\"shell_token\":null,\"token\":\"" + token + "\",\"url\":\"http://127.0.0.1:4100\"}\n");
  std::string shell(64, 'c');
  EXPECT_EQ(workspace_launch_line(shell, token, 1),
            "{\"shell_token\":\"" + shell + "\",\"token\":\"" + token + "\",\"url\":\"http://127.0.0.1:1\"}\n");
}

TEST(BackendEnvironment, LaterChangesReplaceEarlierOnes) {
  // The list of pairs holds the later changes: "7" is the port that must remain. The lower-case
  // API key must not be set, and the name to remove is reported in upper case.
  auto changes = backend_environment(42, "tok", fs::path("data"),
                                     {{"TAVO_LOCAL_PORT", "7"}, {"openrouter_api_key", "x"}, {"A", "1"}}, false);
  // Returns the first match only, so it cannot notice a name set twice; the check on the size of
  // the list does that.
  auto value_of = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [k, v] : changes.set) {
      if (k == name) return v;
    }
    return std::nullopt;
  };
  EXPECT_EQ(value_of("TAVO_LOCAL_PORT"), "7");
  EXPECT_EQ(value_of("TAVO_PARENT_PID"), "42");
  EXPECT_EQ(value_of("TAVO_DB_PATH"), (fs::path("data") / "tavo.db").string());
  EXPECT_EQ(value_of("A"), "1");
  EXPECT_EQ(value_of("openrouter_api_key"), std::nullopt);
  EXPECT_EQ(value_of("TAVO_SAFE_MODE"), std::nullopt);
  EXPECT_EQ(changes.remove, (std::vector<std::string>{"TAVO_SUPABASE_URL", "OPENROUTER_API_KEY"}));
  // Each name appears once in all.
  EXPECT_EQ(changes.set.size(), 8u);

  // Here the caller's "0" meets the safe-mode flag, and the flag wins. Counting the matches also
  // shows that the "0" was replaced, not left beside the "1".
  auto safe = backend_environment(1, "tok", fs::path("data"), {{"TAVO_SAFE_MODE", "0"}}, true);
  int count = 0;
  for (const auto& [k, v] : safe.set) {
    if (k == "TAVO_SAFE_MODE") {
      ++count;
      EXPECT_EQ(v, "1");
    }
  }
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace tavo
