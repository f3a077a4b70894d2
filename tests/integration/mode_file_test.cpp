/*
 * Writes, reads and clears the stored mode in mode.json under the fixture's local data folder, and
 * checks both what the calls answer and what is on disk. The os:: file calls go around the mode
 * functions, to inspect what was written or to plant damaged content. Trouble while reading shows
 * up as nullopt, while writing and clearing hand back an error with a message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "local_fixture.hpp"
#include "src/mode/mode.hpp"

namespace tavo::testing {
namespace {

class ModeFile : public LocalFixture {
 protected:
  std::filesystem::path file() const { return context_.folders.local_data / "mode.json"; }
};

TEST_F(ModeFile, RoundTrip) {
  const auto& folders = context_.folders;
  EXPECT_EQ(read_mode(folders), std::nullopt);  // folder not there yet
  // Account comes last because the text check below expects "account" in the file; its write also
  // replaces an existing record.
  for (Mode mode : {Mode::Local, Mode::Account}) {
    ASSERT_TRUE(write_mode(folders, mode));
    EXPECT_EQ(read_mode(folders), mode);
  }
  auto text = os::read_file(file());
  ASSERT_TRUE(text);
  // regex_match has to cover the whole text, so an extra key or a final line break would fail, as
  // would a chosen_at of 0.
  EXPECT_TRUE(std::regex_match(*text, std::regex("\\{\n  \"mode\": \"account\",\n  \"chosen_at\": [1-9][0-9]*\n\\}")))
      << *text;
  auto stored = read_stored_mode(folders);
  ASSERT_TRUE(stored);
  EXPECT_GT(stored->chosen_at, 1600000000u);
}

TEST_F(ModeFile, CorruptOrMissingReadsAsNone) {
  const auto& folders = context_.folders;
  ASSERT_TRUE(write_mode(folders, Mode::Local));
  // Among these, {"mode":"Local"...} is well-formed JSON: mode names match by exact case, and
  // "local" is what counts.
  for (const char* corrupt : {"", "{\"mode\": \"lo", "{\"mode\":\"Local\",\"chosen_at\":1}", "\x01\x02"}) {
    ASSERT_TRUE(os::write_file_atomic(file(), corrupt));
    EXPECT_EQ(read_mode(folders), std::nullopt) << corrupt;
    EXPECT_EQ(os::read_file(file()).value_or(std::string("?")), corrupt);  // left as it was
  }
  std::filesystem::remove(file());
  ASSERT_TRUE(os::create_directories(file()));  // a folder where the file belongs
  EXPECT_EQ(read_mode(folders), std::nullopt);
}

TEST_F(ModeFile, AFileAnEditorSavedIsRead) {
  // A byte-order mark and Windows line ends, as Notepad may leave them.
  ASSERT_TRUE(os::create_directories(file().parent_path()));
  ASSERT_TRUE(os::write_file_atomic(file(), "\xEF\xBB\xBF{\r\n  \"mode\": \"local\",\r\n  \"chosen_at\": 1\r\n}\r\n"));
  EXPECT_EQ(read_mode(context_.folders), Mode::Local);
}

TEST_F(ModeFile, ClearAndFailures) {
  const auto& folders = context_.folders;
  ASSERT_TRUE(write_mode(folders, Mode::Local));
  EXPECT_TRUE(clear_mode(folders));
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Clearing again with no file present still counts as success.
  EXPECT_TRUE(clear_mode(folders));
  EXPECT_EQ(read_mode(folders), std::nullopt);

  os::AppFolders unknown;
  EXPECT_EQ(write_mode(unknown, Mode::Local).error().message, "no local data folder");
  EXPECT_EQ(clear_mode(unknown).error().message, "no local data folder");
  EXPECT_EQ(read_mode(unknown), std::nullopt);

  // The data folder's place is taken by a file: the OS's reason comes back.
  os::AppFolders blocked = folders;
  blocked.local_data = dir_ / "blocker";
  ASSERT_TRUE(os::write_file_atomic(blocked.local_data, "x"));
  auto written = write_mode(blocked, Mode::Local);
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message.empty());
}

}  // namespace
}  // namespace tavo::testing
