// The window shell's desktop services on the real Win32 services: the
// instance mutex and pipe, the window-state file in the roaming folder, the
// per-user Run entry. Two-process cases run the services fixture program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/folders.hpp"
#include "platform/os/process.hpp"
#include "platform/os/random.hpp"
#include "platform/os/utf8.hpp"
#include "platform/window-shell/app.hpp"
#include "platform/window-shell/headless/headless.hpp"
#include "platform/window-shell/services/autostart_entry.hpp"
#include "platform/window-shell/services/system_opener.hpp"
#include "tests/fixtures/services_app_process.hpp"
#include "tests/fixtures/services_second_starts.hpp"

namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The path is made from UTF-8 so that it can be compared with the first argument the program
// reports, which is converted back the same way.
const fs::path SERVICES_APP = os::path_from_utf8(SERVICES_APP_PATH);
// The pipe name, the folder of the state file and the name of the Run value below are all built
// from this identifier. It has to be the one the fixture program runs under, or the tests look in
// the wrong place.
const std::string IDENTIFIER = "org.example.services";
constexpr auto WAIT = std::chrono::seconds(20);
constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t APPROVED_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Goes through a path because its native form on Windows is UTF-16, which is what the wide Win32
// calls take.
std::wstring wide(const std::string& s) { return os::path_from_utf8(s).native(); }

// Gives the current user's SID in its text form, read from the process token. It is the part of
// the pipe name that differs between users.
std::wstring user_sid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // The first query passes no buffer and only learns the size needed; the second fills a buffer of
  // that size. The SID points into the buffer, so the buffer has to outlive the conversion to
  // text.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  LPWSTR text = nullptr;
  ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
  // Copied before the text is released, since the conversion allocates it and leaves the caller to
  // free it with LocalFree.
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

// For a SID S-1-5-21-7 this gives \\.\pipe\org.example.services.S-1-5-21-7.instance. Tests use it
// to reach the owner's pipe directly or to occupy the name before a start.
std::wstring pipe_name() { return L"\\\\.\\pipe\\" + wide(IDENTIFIER) + L"." + user_sid() + L".instance"; }

// Reads a string value of the current user. A missing key, a missing value, another type or a text
// too long for the buffer all come back as nullopt, so a test that expects nullopt is checking for
// absence in the ordinary case.
std::optional<std::wstring> registry_text(const wchar_t* key, const std::wstring& name) {
  wchar_t data[4096];
  // The size is counted in bytes, not characters. RegGetValueW ends a string it returns with a
  // NUL, so the buffer can be read as text without using the size again.
  DWORD size = sizeof data;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

// Fills in the program, an empty fourth argument and the common time limit, leaving a test to give
// just the arguments and, where it matters, the working folder.
class AppProcess : public services_test::AppProcess {
 public:
  explicit AppProcess(std::vector<std::string> args, fs::path cwd = os::temp_dir())
      : services_test::AppProcess(SERVICES_APP, std::move(args), std::move(cwd), {}, WAIT) {}
};

// The instance channel, state file and Run entry belong to the user and not to a test, so cases in
// this fixture cannot run beside each other. Each test that starts an owner ends it again, usually
// through quit(), or the next test's first start would be taken for a second one.
class WinServices : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = os::temp_dir() / os::path_from_utf8("services-wine-" + os::random_hex(6));
    ASSERT_TRUE(os::create_directories(scratch_));
    std::error_code ec;
    // A state file left from before would be restored by the first start, and the width of 800
    // expected of a fresh run would not hold.
    fs::remove(state_file(), ec);
    clear_autostart();
  }
  void TearDown() override {
    clear_autostart();
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
  static void clear_autostart() {
    // Both keys are cleared: the Run value itself and the mark kept by the start-up settings. A
    // mark left behind would make a later query answer false although the Run value is there.
    for (const wchar_t* key : {RUN_KEY, APPROVED_KEY}) {
      HKEY h = nullptr;
      // A key that does not exist fails to open and is passed over, which is fine because it then
      // holds no value to delete.
      if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &h) == ERROR_SUCCESS) {
        ::RegDeleteValueW(h, wide(IDENTIFIER).c_str());
        ::RegCloseKey(h);
      }
    }
  }
  static fs::path state_file() {
    return os::path_from_utf8(*os::get_env("APPDATA")) / wide(IDENTIFIER) / L".window-state.json";
  }
  // Runs a start that must hand over to the owner: it prints nothing and ends with 0. It returns
  // after that process has ended, so what the owner reports next can be read in order. An
  // assertion failing in here leaves this helper but not the test that called it.
  void second_start(std::vector<std::string> args, fs::path cwd = os::temp_dir()) {
    AppProcess second(std::move(args), std::move(cwd));
    EXPECT_EQ(second.line(), std::nullopt) << "a second start ran the program";
    auto status = second.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
  // Ends the owner through the same channel a user's second start takes, then waits for it. After
  // a clean return the instance channel is free for another start in the same test.
  void quit(AppProcess& first) {
    second_start({"--quit"});
    auto status = first.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
  }
  // A raw client of the owner's pipe: the owner's answer, none without one
  // (or when it does not read the answer). The pipe serves one client at a
  // time: a busy one is waited for.
  static std::optional<char> raw_answer(const std::string& bytes, bool wait_for_answer = true) {
    HANDLE h = INVALID_HANDLE_VALUE;
    // At most 100 tries, each waiting up to 100 ms while the pipe is busy, so it gives up after
    // about 10 seconds.
    for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
      h = ::CreateFileW(pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      // An error other than "busy" means that waiting will not help, for instance because no pipe
      // of that name exists.
      if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_PIPE_BUSY) return std::nullopt;
      // The wait only says that an instance became free and does not reserve it. Another client
      // may take it first, so the open is tried again.
      if (h == INVALID_HANDLE_VALUE) ::WaitNamedPipeW(pipe_name().c_str(), 100);
    }
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    DWORD n = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    char answer = 0;
    // Without waiting, the handle is closed straight after the write, which is how a test plays a
    // client that leaves early. A pipe closed with no byte sent counts as no answer.
    const bool answered = wait_for_answer && ::ReadFile(h, &answer, 1, &n, nullptr) && n == 1;
    ::CloseHandle(h);
    if (!answered) return std::nullopt;
    return answer;
  }
  // True only for the byte 0x06. Another byte and no answer at all both give false, so use
  // raw_answer where that difference matters.
  static bool raw_send(const std::string& bytes, bool wait_for_answer = true) {
    return raw_answer(bytes, wait_for_answer) == std::optional<char>(0x06);
  }

  fs::path scratch_;
};

TEST_F(WinServices, ASecondStartHandsItsArgumentsAndFolderThroughThePipe) {
  AppProcess first({});
  ASSERT_TRUE(first.next("ready").is_object());
  const fs::path folder = scratch_ / os::path_from_utf8("Café") / os::path_from_utf8("文档");
  ASSERT_TRUE(os::create_directories(folder));
  // The empty last argument and the accented text must arrive as they are: an empty argument that
  // was dropped would shorten the list compared below.
  second_start({"--check-updates", "tavo://chat/Café 文档", ""}, folder);
  const Json got = first.next("start");
  // The first entry is the program's own path, so a list of three arguments arrives as four.
  EXPECT_EQ(got["args"], Json({os::path_to_utf8(SERVICES_APP), "--check-updates", "tavo://chat/Café 文档", ""}));
  EXPECT_EQ(got["cwd"], os::path_to_utf8(folder));

  second_start({"--again"});
  EXPECT_EQ(first.next("start")["args"], Json({os::path_to_utf8(SERVICES_APP), "--again"}));
  quit(first);
}

// While a blocking question holds the main thread, each second start is
// answered at once: taken ones end with 0 and run later, once each and in
// order; those beyond the queue's bound are told so and never run.
TEST_F(WinServices, SecondStartsDuringABlockingQuestion) {
  // Numbers the answer paths, so that one case does not meet what an earlier one left in the
  // scratch folder.
  int n = 0;
  for (const auto& c : services_test::BURST_CASES) {
    SCOPED_TRACE(c.name);
    // Under wine a hundred programs starting at once take up to about 5 s
    // to start at all; the old fault ended them with 101 after waiting.
    services_test::BurstPeer peer{SERVICES_APP, os::temp_dir(), std::chrono::seconds(15),
                                  [](const std::string& framed) { return raw_answer(framed); }};
    services_test::run_burst(c, peer, scratch_ / ("answer-" + std::to_string(++n)));
  }
}

// Longer than a start waits for an answer: it must wait for the channel.
TEST_F(WinServices, AStartDuringTheExitHookBecomesTheNextInstance) {
  services_test::run_start_during_exit(SERVICES_APP, os::temp_dir(), std::chrono::milliseconds(7000));
}

TEST_F(WinServices, BadMessagesAreRefusedAndTheOwnerCarriesOn) {
  AppProcess first({});
  ASSERT_TRUE(first.next("ready").is_object());
  // A message starts with its length in four bytes, highest first. This one announces 0x7fffffff,
  // which is 2147483647 bytes, and is followed by only 4096, so it has to be refused from the
  // length alone and not after waiting for the rest.
  const std::string oversized{char(0x7f), char(0xff), char(0xff), char(0xff)};
  // Well-formed JSON with a correct length of 24, but with an empty argument list. A real start
  // has at least the program's path in it.
  const std::string shape = R"({"args":[],"cwd":"C:\\"})";
  const std::string framed{char(0), char(0), char(0), static_cast<char>(shape.size())};
  EXPECT_FALSE(raw_send(oversized + std::string(1 << 12, '{')));
  EXPECT_FALSE(raw_send(framed + shape));
  // Announces 100 bytes, sends 8 and closes. The owner must notice that the client has gone
  // instead of waiting for the other 92.
  EXPECT_FALSE(raw_send(std::string{char(0), char(0), char(0), char(100)} + "{\"args\":", false));  // ends early
  // An ordinary start after the three bad ones shows that the owner still serves its pipe and that
  // none of them was passed on, since "--mine" is the next start reported.
  second_start({"--mine"});
  EXPECT_EQ(first.next("start")["args"], Json({os::path_to_utf8(SERVICES_APP), "--mine"}));
  quit(first);
}

// A peer that sends a whole message and then neither reads the answer nor
// goes away holds the owner for the read time-out at most.
TEST_F(WinServices, APeerThatNeverReadsItsAnswerDoesNotHoldTheOwner) {
  AppProcess first({});
  ASSERT_TRUE(first.next("ready").is_object());
  const std::string body = R"({"args":["x","--silent-peer"],"cwd":"C:\\"})";
  const std::string message = std::string{char(0), char(0), char(0), static_cast<char>(body.size())} + body;
  // Opened by hand because raw_answer closes its handle on return, and this client has to stay
  // connected until the end of the test.
  HANDLE peer = ::CreateFileW(pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(peer, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(::WriteFile(peer, message.data(), static_cast<DWORD>(message.size()), &n, nullptr));
  // The start is reported although its sender never reads the answer: a complete message is enough
  // for it to run.
  EXPECT_EQ(first.next("start")["args"], Json({"x", "--silent-peer"}));
  // The pipe is still held by the silent client at this point, so this start gets through only
  // once the owner has given up on it.
  second_start({"--mine"});
  EXPECT_EQ(first.next("start")["args"], Json({os::path_to_utf8(SERVICES_APP), "--mine"}));
  ::CloseHandle(peer);
  quit(first);
}

TEST_F(WinServices, ThePipeAdmitsThisUserAlone) {
  AppProcess first({});
  ASSERT_TRUE(first.next("ready").is_object());
  // READ_CONTROL is the right needed to read the security descriptor; no data is exchanged. The
  // open still occupies the pipe as a client, so the handle is closed before quit() needs the
  // channel.
  HANDLE h = ::CreateFileW(pipe_name().c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PACL dacl = nullptr;
  // The access list returned points into this descriptor, so only the descriptor is freed.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::CloseHandle(h);
  LPWSTR sddl = nullptr;
  ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                    DACL_SECURITY_INFORMATION, &sddl, nullptr));
  const std::string text = os::path_to_utf8(fs::path(sddl));
  ::LocalFree(sddl);
  ::LocalFree(descriptor);
  // One grant, to this user; nothing for Everyone, the users' group or the network.
  EXPECT_EQ(std::count(text.begin(), text.end(), '('), 1) << text;
  // In this text form "D:P" is an access list protected from inherited entries and "(A;;" opens an
  // allowing entry without flags. The entry must end in this user's SID. Together with the count
  // of one bracket, that leaves room for no other account.
  EXPECT_THAT(text, ::testing::StartsWith("D:P(A;;")) << text;
  EXPECT_THAT(text, ::testing::EndsWith(";;;" + os::path_to_utf8(fs::path(user_sid())) + ")")) << text;
  quit(first);
}

TEST_F(WinServices, AnOwnerKilledMidRunLeavesTheChannelToTheNextStart) {
  {
    AppProcess crashed({});
    ASSERT_TRUE(crashed.next("ready").is_object());
    // The process must be gone before the next start, because Windows closes its mutex and pipe
    // handles only as it ends. No exit code of the program's own is involved, so nothing it does
    // on a normal exit can help here.
    crashed.child().kill_and_wait();
  }
  AppProcess next({});
  ASSERT_TRUE(next.next("ready").is_object());
  second_start({"--hello"});
  EXPECT_EQ(next.next("start")["args"], Json({os::path_to_utf8(SERVICES_APP), "--hello"}));
  quit(next);
}

TEST_F(WinServices, APipeNameTakenByAnotherProgramIsNotShared) {
  // With a limit of one instance, no second pipe of this name can be created while this handle is
  // open.
  HANDLE squatter = ::CreateNamedPipeW(pipe_name().c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  AppProcess start({});
  // The start must neither run as the owner nor pass its arguments to the stranger. It prints no
  // line and ends with 101, unlike a normal handover, which ends with 0.
  EXPECT_EQ(start.line(), std::nullopt) << "it ran beside another program's pipe";
  auto status = start.wait();
  ::CloseHandle(squatter);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 101);
}

TEST_F(WinServices, WindowStateLivesInTheRoamingFolderAcrossRuns) {
  {
    AppProcess first({});
    EXPECT_EQ(first.next("ready")["width"], 800);
    // The size and position are sent to the running owner, so the state saved at its exit differs
    // from the defaults.
    second_start({"--size", "1000", "700", "--position", "200", "150"});
    // Waits until the owner reports its window before quitting; otherwise the exit might come
    // before the change has been made.
    first.next("window");
    quit(first);
  }
  ASSERT_TRUE(os::is_regular_file(state_file())) << os::path_to_utf8(state_file());
  AppProcess again({});
  const Json restored = again.next("ready");
  EXPECT_EQ(restored["width"], 1000);
  EXPECT_EQ(restored["height"], 700);
  EXPECT_EQ(restored["x"], 200);
  EXPECT_EQ(restored["y"], 150);
  quit(again);
}

TEST_F(WinServices, AutostartIsTheRunValueAndHonoursTheStartupSettings) {
  AppProcess first({});
  ASSERT_TRUE(first.next("ready").is_object());
  // Sends the request through a second start and reads the reply from the owner's output. Other
  // lines, such as the report of the start itself, are skipped until one begins with "autostart ".
  // If the output ends first the result is empty and the comparison fails.
  auto ask = [&](const char* what) {
    second_start({"--autostart", what});
    std::optional<std::string> l;
    while ((l = first.line()) && l->rfind("autostart ", 0) != 0) {
    }
    return l.value_or("");
  };
  EXPECT_EQ(ask("query"), "autostart false");
  EXPECT_EQ(registry_text(RUN_KEY, wide(IDENTIFIER)), std::nullopt);  // registering made nothing
  EXPECT_EQ(ask("on"), "autostart true");
  // The path is quoted because it may contain spaces, and uses backslashes throughout, so both
  // sides agree whatever separators the build passed in.
  EXPECT_EQ(registry_text(RUN_KEY, wide(IDENTIFIER)), L"\"" + fs::path(SERVICES_APP).make_preferred().native() + L"\" --hidden");

  // Turned off in the start-up settings: not enabled, until turned on again.
  HKEY approved = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &approved,
                              nullptr),
            ERROR_SUCCESS);
  const BYTE off[12] = {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  ::RegSetValueExW(approved, wide(IDENTIFIER).c_str(), 0, REG_BINARY, off, sizeof off);
  ::RegCloseKey(approved);
  // The Run value has not been touched since "on", so this false comes from the start-up settings
  // alone. The "on" that follows has to undo that mark, as writing the Run value again would
  // change nothing.
  EXPECT_EQ(ask("query"), "autostart false");
  EXPECT_EQ(ask("on"), "autostart true");

  EXPECT_EQ(ask("off"), "autostart false");
  EXPECT_EQ(registry_text(RUN_KEY, wide(IDENTIFIER)), std::nullopt);
  EXPECT_EQ(ask("off"), "autostart false");  // removing what is not there
  quit(first);
}

// What the program reads back from its Run value is exactly its arguments.
TEST(RunCommand, ArgumentsComeBackUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {"--hidden"},
      {"a b", "say \"hi\"", ""},
      {"trail\\", "C:\\Program Files\\x\\", "back\\\\\"slash"},
      {"Café", "文档", "tab\there"},
  };
  for (const auto& args : cases) {
    shell::AutostartOptions options{IDENTIFIER, "Services App", os::path_from_utf8("C:\\Users\\Café\\文档\\App.exe"),
                                    args, {}, {}};
    const std::wstring line = os::path_from_utf8(shell::autostart_run_command(options)).native();
    int argc = 0;
    // The system's own parser is the judge here, so the test does not depend on how the command
    // was quoted, only on what a program would read from it. It returns one block, released with a
    // single LocalFree.
    LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < argc; ++i) got.push_back(os::path_to_utf8(fs::path(argv[i])));
    ::LocalFree(argv);
    std::vector<std::string> want{"C:\\Users\\Café\\文档\\App.exe"};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(got, want) << os::path_to_utf8(fs::path(line));
  }
}

// The handler of a scheme for one test, then the one before it again.
class SchemeHandler {
 public:
  // Remembers the present command, if there is one, before writing the new one. The object must
  // live as long as the handler is needed, since the destructor puts things back.
  SchemeHandler(const std::wstring& scheme, const std::wstring& command)
      : key_(scheme + L"\\shell\\open\\command") {
    wchar_t data[2048];
    DWORD size = sizeof data;
    // A null value name means the key's default value, which is where the open command of a scheme
    // is kept.
    if (::RegGetValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, data, &size) ==
        ERROR_SUCCESS) {
      before_ = std::wstring(data);
    }
    set(command);
  }
  ~SchemeHandler() {
    // With no command before, the value is deleted rather than left empty; the keys created on the
    // way stay.
    if (before_) set(*before_);
    else ::RegDeleteKeyValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr);
  }

 private:
  // The size is given in bytes and includes the closing NUL: a command of 10 characters is stored
  // as 22 bytes. Missing keys on the path are created by the call.
  void set(const std::wstring& command) {
    ::RegSetKeyValueW(HKEY_CLASSES_ROOT, key_.c_str(), nullptr, REG_SZ, command.c_str(),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring key_;
  std::optional<std::wstring> before_;
};

// The opener hands the URL to whatever the user's classes name for its
// scheme, as the one thing to open: the handler gets it as one argument.
TEST(Opener, TheHandlerOfTheSchemeGetsTheUrlAsOneArgument) {
  const fs::path log = os::temp_dir() / os::path_from_utf8("opener-" + os::random_hex(6) + ".txt");
  // Set before the first URL is opened, so that the recorder started for it can find the log.
  os::set_env("URL_RECORDER_LOG", os::path_to_utf8(log));
  const std::wstring recorder = os::path_from_utf8(URL_RECORDER_PATH).make_preferred().native();
  // The shell replaces %1 with the URL. The quotes keep it together as one argument.
  const std::wstring command = L"\"" + recorder + L"\" \"%1\"";
  SchemeHandler https(L"https", command);
  SchemeHandler mailto(L"mailto", command);
  // Both URLs carry percent escapes and one an ampersand, which a command interpreter or a second
  // round of decoding would change.
  for (const std::string url : {"https://example.test/Caf%C3%A9?q=a%20b&r=%22x%22#frag",
                                "mailto:someone@example.test?subject=Caf%C3%A9%20%26%20more"}) {
    SCOPED_TRACE(url);
    std::error_code ec;
    // Without this the second URL would find the text of the first and be compared before its own
    // handler had run.
    fs::remove(log, ec);
    ASSERT_TRUE(shell::open_with_system(url).ok());
    std::optional<std::string> text;
    // Opening returns without waiting for the handler, so the log is polled, 500 times at 10 ms,
    // for about 5 seconds.
    for (int i = 0; i < 500 && !text; ++i) {
      if (auto read = os::read_file(log)) text = *read;
      else ::Sleep(10);
    }
    ASSERT_TRUE(text) << "the handler did not run";
    // A URL split into two arguments would give a second "arg" entry and fail the comparison of
    // the whole text.
    EXPECT_EQ(*text, "arg " + url + "\n");
  }
  os::unset_env("URL_RECORDER_LOG");
  std::error_code ec;
  fs::remove(log, ec);
}

// The window-state file stays inside the roaming folder: a name is one file
// name, by Windows' separators too.
TEST(WindowStateFile, ANameThatLeavesItsFolderIsRefused) {
  // Besides the two names with a backslash, a colon is refused in both its meanings: C:state.json
  // is relative to the current folder of drive C, and state.json:stream names a stream inside a
  // file.
  const std::vector<std::pair<std::string, bool>> cases = {
      {".window-state.json", true}, {"..\\escaped.json", false}, {"sub\\state.json", false},
      {"C:state.json", false},       {"state.json:stream", false},
  };
  for (const auto& [name, ok] : cases) {
    SCOPED_TRACE(name);
    shell::AppConfig config;
    config.identity = {"State Test", "1.0.0", "org.example.state-test"};
    shell::WindowStateOptions options;
    options.file_name = name;
    // The name is judged while the application is being built, on the headless backend, so a bad
    // one is reported before a window or a state file exists.
    auto built = shell::Builder(std::make_shared<shell::headless::HeadlessBackend>())
                     .window_state(options)
                     .build(config, {"state-test"});
    EXPECT_EQ(built.ok(), ok);
    if (!ok && !built) {
      EXPECT_THAT(built.error().message, HasSubstr("not a file name for the window state: " + name));
    }
  }
}

}  // namespace
