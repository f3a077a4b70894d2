// The Win32 side's own rules: UTF-16 text, command-line quoting, error texts,
// the per-user folders and threads with a chosen stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/thread.hpp"
#include "platform/os/utf8.hpp"
#include "platform/os/win32/command_line.hpp"
#include "platform/os/win32/win.hpp"

namespace {

using os::win32::narrow;
using os::win32::widen;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Win32Text, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    std::wstring in;
    std::string out;
  };
  // Each unpaired half becomes one U+FFFD and the text around it stays. In D83D D83D DE00 the
  // first unit is alone and the next two form a pair, so a high half must not swallow the unit
  // after it unless that is a low half.
  const std::vector<Case> cases = {
      {"empty", L"", ""},
      {"ascii, two and three bytes", L"a\u00e9\u2014", "a\xC3\xA9\xE2\x80\x94"},
      {"pair", std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"lone high", std::wstring{L'x', 0xD83D, L'y'}, "x" + R + "y"},
      {"lone low", std::wstring{0xDE00, L'y'}, R + "y"},
      {"high at the end", std::wstring{L'x', 0xD83D}, "x" + R},
      {"two highs then a low", std::wstring{0xD83D, 0xD83D, 0xDE00}, R + "\xF0\x9F\x98\x80"},
      {"reversed pair", std::wstring{0xDE00, 0xD83D}, R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(narrow(c.in), c.out) << c.name;
    // What the system's own converter makes of it, unpaired halves included.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, c.in.data(), static_cast<int>(c.in.size()), nullptr, 0,
                                        nullptr, nullptr);
    // For the empty case the length passed is 0 and the call returns 0, so this is an empty
    // string, the same as narrow gives.
    std::string system(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, c.in.data(), static_cast<int>(c.in.size()), system.data(), n, nullptr,
                          nullptr);
    EXPECT_EQ(narrow(c.in), system) << c.name;
  }
  // The four-byte sequence is U+1F600, above the 16-bit range: less 0x10000 it is 0xF600, whose
  // upper ten bits give D83D and lower ten DE00.
  EXPECT_EQ(widen("a\xC3\xA9\xF0\x9F\x98\x80"), (std::wstring{L'a', 0xE9, 0xD83D, 0xDE00}));
  // The byte FF cannot occur in UTF-8, so it turns into one replacement character instead of
  // failing the conversion.
  EXPECT_EQ(widen("bad\xFF"), (std::wstring{L'b', L'a', L'd', 0xFFFD}));
}

TEST(Win32CommandLine, QuotingFollowsTheRuntimeRules) {
  struct Case {
    std::wstring arg;
    std::wstring quoted;
  };
  // An argument gets quotes only when it is empty or holds a blank, a tab or a quote. Backslashes
  // count as plain text except before a quote, where each is doubled and one more is added for the
  // quote itself: two backslashes and a quote become five and a quote.
  const std::vector<Case> cases = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"tab\there", L"\"tab\there\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"back\\slash", L"back\\slash"},                // no quote: backslashes stay
      {L"ends\\", L"ends\\"},
      {L"sp ends\\", L"\"sp ends\\\\\""},              // doubled before the closing quote
      {L"\\\"x", L"\"\\\\\\\"x\""},                    // \" becomes \\\"
      {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::win32::quote_argument(c.arg), c.quoted) << narrow(c.arg);
  }
  // And the system's parser gives each argument back.
  std::vector<std::string> args;
  for (const auto& c : cases) args.push_back(narrow(c.arg));
  // This one has both a space and characters outside ASCII, so it passes through the quoting and
  // the UTF-16 conversion together.
  args.push_back("\xC3\xBC \xE2\x80\x94");
  const std::wstring line = os::win32::command_line(L"C:\\Program Files\\x\\prog.exe", args);
  int count = 0;
  LPWSTR* parsed = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // The parser counts the program path as the first entry, hence one more than args.
  ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
  // The path contains a space, so it comes back whole only if command_line quoted it too.
  EXPECT_EQ(narrow(parsed[0]), "C:\\Program Files\\x\\prog.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(narrow(parsed[i + 1]), args[i]) << i;
  ::LocalFree(parsed);
}

TEST(Win32Paths, Utf8TextFromArgumentsAndTheEnvironmentKeepsItsCharacters) {
  struct Case {
    const char* utf8;
    const wchar_t* native;
  } cases[] = {
      {"C:\\Users\\Caf\xC3\xA9\\connection.json", L"C:\\Users\\Caf\u00E9\\connection.json"},
      {"D:\\\xCE\xA9\xE2\x80\xA6\\tavo-local.exe", L"D:\\\u03A9\u2026\\tavo-local.exe"},
      {"\\\\server\\\xF0\x9F\x98\x80", L"\\\\server\\\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    // The path must hold the UTF-16 form of the text, whatever code page the system uses for
    // narrow strings.
    const std::filesystem::path path = os::path_from_utf8(c.utf8);
    EXPECT_EQ(path.native(), std::wstring(c.native));
    EXPECT_EQ(os::path_to_utf8(path), c.utf8);
    // What the plain std::string constructor makes of the same bytes.
    EXPECT_NE(std::filesystem::path(std::string(c.utf8)).native(), std::wstring(c.native));
  }
}

TEST(Win32Errors, TextsAreTrimmedUtf8) {
  // The ERROR_ macros are long and WSAECONNREFUSED is int; the braces bring them to one type,
  // which the list needs.
  for (const int code : {int{ERROR_FILE_NOT_FOUND}, int{ERROR_ACCESS_DENIED}, int{ERROR_DIRECTORY}, WSAECONNREFUSED}) {
    const auto text = os::system_text(code);
    // Stops the test here, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty()) << code;
    // Windows ends its message texts with a carriage return and a line feed, and system_text has
    // to cut both.
    EXPECT_NE(text.back(), '\n') << code;
    EXPECT_NE(text.back(), '\r') << code;
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Unknown error"))) << code;
  }
  // The system has no text for this code, so the number itself is shown in decimal: 0x3FFFFFFF is
  // 1073741823.
  EXPECT_EQ(os::system_text(0x3FFFFFFF), "Unknown error 1073741823");
  EXPECT_EQ(os::error_text(0x3FFFFFFF), "Unknown error 1073741823 (os error 1073741823)");
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(os::last_error_text(), os::error_text(ERROR_FILE_NOT_FOUND));
}

TEST(Win32Folders, KnownFoldersAndTemp) {
  // The environment that Windows (and wine) sets up names the same folders.
  const auto folders = os::app_folders("Org.Example");
  const auto local = os::get_env("LOCALAPPDATA");
  const auto roaming = os::get_env("APPDATA");
  // Both values are dereferenced below, so the test ends here if either variable is absent.
  ASSERT_TRUE(local && roaming);
  EXPECT_EQ(folders.local_data, std::filesystem::path(widen(*local)) / L"Org.Example");
  EXPECT_EQ(folders.roaming_data, std::filesystem::path(widen(*roaming)) / L"Org.Example");
  EXPECT_EQ(folders.resource, os::executable_path().parent_path());
  EXPECT_THAT(os::executable_path().filename().native(), ::testing::StrEq(L"os_win32_test.exe"));

  const auto temp = os::temp_dir();
  EXPECT_TRUE(temp.is_absolute());
  // The system call for the temporary folder returns a trailing backslash; temp_dir must drop it.
  EXPECT_NE(temp.native().back(), L'\\');
  EXPECT_TRUE(std::filesystem::is_directory(temp));

  // The resource folder follows the override only when it names a folder.
  os::set_env("OS_WIN32_RESOURCES", os::win32::path_text(temp));
  EXPECT_EQ(os::app_folders("Org.Example", "OS_WIN32_RESOURCES").resource, temp);
  os::set_env("OS_WIN32_RESOURCES", os::win32::path_text(temp / "missing"));
  EXPECT_EQ(os::app_folders("Org.Example", "OS_WIN32_RESOURCES").resource, os::executable_path().parent_path());
  os::unset_env("OS_WIN32_RESOURCES");
}

TEST(Win32Environment, UnicodeValuesAndCaseInsensitiveNames) {
  os::set_env("OS_WIN32_VAR", "\xC3\xBC \xE2\x80\x94");
  // Windows ignores case in variable names, so the lower-case name finds the value set above.
  EXPECT_EQ(os::get_env("os_win32_var"), "\xC3\xBC \xE2\x80\x94");
  os::set_env("OS_WIN32_EMPTY", "");
  // An empty value must be told apart from an absent one, which gives nullopt as below.
  EXPECT_EQ(os::get_env("OS_WIN32_EMPTY"), "");
  os::unset_env("OS_WIN32_VAR");
  os::unset_env("OS_WIN32_EMPTY");
  EXPECT_EQ(os::get_env("OS_WIN32_VAR"), std::nullopt);
  // Windows keeps each drive's current folder in entries whose names begin with an equals sign,
  // such as =C:, and these must not be listed. The empty check comes first so that name[0] is read
  // only when there is a character.
  for (const auto& [name, value] : os::environment()) EXPECT_FALSE(name.empty() || name[0] == '=') << name;
}

TEST(Win32Thread, RunsOnItsOwnStackAndJoins) {
  constexpr std::size_t EIGHT_MIB = 8u << 20;
  // The other thread writes these by reference. Reading them afterwards needs no lock because the
  // call joins the thread before it returns.
  ULONG_PTR low = 0, high = 0;
  DWORD thread = 0;
  const auto status = os::run_on_thread_with_stack(EIGHT_MIB, [&] {
    ::GetCurrentThreadStackLimits(&low, &high);
    thread = ::GetCurrentThreadId();
  });
  ASSERT_TRUE(status.ok());
  // The limits span the whole reserved region, so the difference is at least 8,388,608 bytes.
  EXPECT_GE(high - low, EIGHT_MIB);
  // No thread has the id 0, so a changed value shows that the function ran.
  EXPECT_NE(thread, 0u);
  EXPECT_NE(thread, ::GetCurrentThreadId());
}

}  // namespace
