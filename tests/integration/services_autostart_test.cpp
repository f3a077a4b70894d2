// The XDG autostart entry: nothing until enabled, the Exec line's quoting,
// and the round trip enable → is_enabled → disable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/files.hpp"
#include "platform/window-shell/services/autostart_entry.hpp"
#include "tests/integration/services_support.hpp"

namespace {

using ::testing::HasSubstr;
using services_test::TempHome;

// TempHome points XDG_CONFIG_HOME into its temporary root, so the entries these tests enable land
// there and not in the real user's autostart folder.
class Autostart : public TempHome {
 protected:
  shell::AutostartOptions options(std::filesystem::path program = "/opt/app/bin/app") const {
    return {"org.example.app", "Example", std::move(program), {"--hidden"}, {}};
  }
};

TEST_F(Autostart, EnableDisableRoundTripInTheUsersAutostartFolder) {
  const shell::AutostartEntry entry(options());
  const auto path = root_ / "config" / "autostart" / "org.example.app.desktop";
  EXPECT_EQ(entry.entry_path(), path);
  // Two questions in two lines: the result itself tells whether the query worked, and the
  // dereferenced value tells whether autostart is on.
  ASSERT_TRUE(entry.is_enabled());
  EXPECT_FALSE(*entry.is_enabled());
  EXPECT_FALSE(std::filesystem::exists(path));  // making the entry object writes nothing

  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(*entry.is_enabled());
  const auto text = *os::read_file(path);
  EXPECT_THAT(text, HasSubstr("[Desktop Entry]\nType=Application\n"));
  EXPECT_THAT(text, HasSubstr("\nName=Example\n"));
  EXPECT_THAT(text, HasSubstr("\nExec=/opt/app/bin/app --hidden\n"));

  ASSERT_TRUE(entry.enable());  // again: same content, still one file
  EXPECT_EQ(*os::read_file(path), text);

  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(*entry.is_enabled());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(entry.disable());  // nothing to remove is fine
}

TEST_F(Autostart, ProgramPathWithSpacesIsQuotedOnTheExecLine) {
  const shell::AutostartEntry entry(options("/home/me/My Apps/app"));
  ASSERT_TRUE(entry.enable());
  EXPECT_THAT(*os::read_file(entry.entry_path()), HasSubstr("\nExec=\"/home/me/My Apps/app\" --hidden\n"));
}

// The file exists here, so existence alone can't be the answer: is_enabled() has to read the entry
// and honour its Hidden key.
TEST_F(Autostart, AHiddenEntryCountsAsDisabled) {
  const shell::AutostartEntry entry(options());
  ASSERT_TRUE(os::write_file_atomic(entry.entry_path(), "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n"));
  EXPECT_FALSE(*entry.is_enabled());
}

TEST_F(Autostart, AnIdentifierThatCouldLeaveTheFolderIsRefused) {
  // With the suffix added, "../evil" would resolve to config/evil.desktop, one level above the
  // autostart folder; the check after the loop looks for exactly that file.
  for (const char* identifier : {"../evil", "a/b", "", ".."}) {
    auto o = options();
    o.identifier = identifier;
    const shell::AutostartEntry entry(o);
    EXPECT_FALSE(entry.enable()) << identifier;
    // No dereference here: the query must fail as a whole, which differs from answering "not
    // enabled".
    EXPECT_FALSE(entry.is_enabled()) << identifier;
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "config" / "evil.desktop"));
}

// Two layers of escaping apply in turn. Quoting puts a backslash before a double quote, backtick,
// dollar sign or backslash; string escaping then doubles every backslash. So $HOME becomes \$HOME
// and then \\$HOME inside the quotes, and the single backslash of C:\dir becomes two and then
// four. The expected texts below carry C++ escaping on top of that.
TEST(AutostartExec, QuotingFollowsTheDesktopEntryRules) {
  struct Case {
    const char* argument;
    const char* exec;
  } cases[] = {
      {"/usr/bin/app", "/usr/bin/app"},
      {"--hidden", "--hidden"},
      {"a b", "\"a b\""},
      {"", "\"\""},
      {"100%", "100%%"},               // field codes are not ours
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \\\\\"hi\\\\\"\""},  // \" in the quoting, its backslash escaped as a string
      {"$HOME", "\"\\\\$HOME\""},
      {"a`b`", "\"a\\\\`b\\\\`\""},
      {"C:\\dir", "\"C:\\\\\\\\dir\""},  // a literal backslash takes four
      {"two\nlines", "\"two\\nlines\""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::quote_exec_argument(c.argument), c.exec) << c.argument;
}

}  // namespace
