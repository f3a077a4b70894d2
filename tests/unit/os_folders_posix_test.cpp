// Per-user folders under the XDG base-directory rules, and the runtime folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/os/environment.hpp"
#include "platform/os/folders.hpp"

namespace fs = std::filesystem;

namespace {

// Sets variables for one test and puts the old values back afterwards.
class EnvScope {
 public:
  // A nullopt value removes the variable, so a test can ask for an absent variable as well as an
  // empty one.
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first call for a name saves its value: XdgBaseFolders sets XDG_DATA_HOME again on
    // every pass, and saving again would keep a test value in place of the real one.
    if (!saved_.count(name)) saved_[name] = os::get_env(name);
    if (value) os::set_env(name, *value);
    else os::unset_env(name);
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value) os::set_env(name, *value);
      else os::unset_env(name);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("os-folders-" + std::to_string(os::current_pid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    env_.set("HOME", (root_ / "home").string());
  }
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all);
    fs::remove_all(root_);
  }
  fs::path root_;
  // Destroyed after TearDown has run, so the old variables come back once the folders are gone.
  EnvScope env_;
};

TEST_F(Folders, XdgBaseFolders) {
  struct Case {
    const char* name;
    std::optional<std::string> data, config;
    fs::path local, roaming;
  };
  const fs::path home = root_ / "home";
  const std::vector<Case> cases = {
      {"unset", std::nullopt, std::nullopt, home / ".local/share/org.example.app", home / ".config/org.example.app"},
      {"empty", "", "", home / ".local/share/org.example.app", home / ".config/org.example.app"},
      {"absolute", "/x/data", "/y/config", "/x/data/org.example.app", "/y/config/org.example.app"},
      {"relative is ignored", "rel/data", "./config", home / ".local/share/org.example.app",
       home / ".config/org.example.app"},
  };
  for (const auto& c : cases) {
    env_.set("XDG_DATA_HOME", c.data);
    env_.set("XDG_CONFIG_HOME", c.config);
    const auto folders = os::app_folders("org.example.app");
    EXPECT_EQ(folders.local_data, c.local) << c.name;
    EXPECT_EQ(folders.roaming_data, c.roaming) << c.name;
  }
}

TEST_F(Folders, ResourceFolder) {
  const fs::path exe = os::executable_path();
  EXPECT_EQ(exe.filename(), "os_folders_posix_test");
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(os::app_folders("id").resource, exe.parent_path());

  fs::create_directories(root_ / "resources");
  env_.set("OS_TEST_RESOURCES", (root_ / "resources").string());
  EXPECT_EQ(os::app_folders("id", "OS_TEST_RESOURCES").resource, root_ / "resources");
  // This folder is never created, so the override is passed over and the program's own folder
  // comes back.
  env_.set("OS_TEST_RESOURCES", (root_ / "missing").string());
  EXPECT_EQ(os::app_folders("id", "OS_TEST_RESOURCES").resource, exe.parent_path());
}

TEST_F(Folders, RuntimeFolder) {
  env_.set("XDG_RUNTIME_DIR", root_.string());
  EXPECT_EQ(os::runtime_dir(), root_);

  // Without XDG_RUNTIME_DIR: a private folder of ours under the temporary folder.
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  // The fallback lands inside root_ this way, and TearDown removes it with the rest.
  env_.set("TMPDIR", (root_ / "tmp").string());
  fs::create_directories(root_ / "tmp");
  const fs::path fallback = os::runtime_dir();
  EXPECT_EQ(fallback.parent_path(), root_ / "tmp");
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder would fail the S_ISDIR check
  // below.
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(os::runtime_dir(), fallback);  // the same one each time

  // A folder someone else could have prepared is not used.
  fs::remove(fallback);
  // The umask cuts the mode given to mkdir, 0777 to 0755 under 022, so chmod follows to open the
  // folder to everyone.
  ASSERT_EQ(::mkdir(fallback.c_str(), 0777), 0);
  ::chmod(fallback.c_str(), 0777);
  // The folder has the right name and owner but mode 0777, so the answer has to be another path,
  // and that one has mode 0700 again.
  const fs::path other = os::runtime_dir();
  EXPECT_NE(other, fallback);
  ASSERT_EQ(::lstat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
