// Child processes: what the child receives, what we read back, and that no
// child or reader is left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <filesystem>
#include <future>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

#include "platform/os/environment.hpp"
#include "platform/os/files.hpp"
#include "platform/os/process.hpp"
#include "platform/os/utf8.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::filesystem::path OS_CHILD = OS_CHILD_PATH;

// Each step becomes one argument, and the fixture program carries them out in order: {"print:one",
// "exit:3"} prints a line and then ends with code 3.
os::ProcessOptions child_options(std::vector<std::string> steps) {
  os::ProcessOptions options;
  options.program = OS_CHILD;
  options.args = std::move(steps);
  return options;
}

os::Child start(os::ProcessOptions options) {
  auto child = os::Child::start(options);
  if (!child) ADD_FAILURE() << child.error().message;
  return std::move(child).value();
}

// Reads until read_line gives nullopt at the end of the output. An empty line arrives as an
// optional that holds "", so it is kept and does not end the loop.
std::vector<std::string> read_all(os::InputPipe& pipe, std::size_t max_len = 64 * 1024) {
  std::vector<std::string> lines;
  while (auto line = pipe.read_line(max_len)) lines.push_back(*line);
  return lines;
}

// Runs the fixture to its end and returns its lines.
std::vector<std::string> run(std::vector<std::string> steps) {
  auto child = start(child_options(std::move(steps)));
  auto out = child.take_stdout();
  // The output is read to its end before the wait. A child with more to say than the pipe holds
  // would block in its write, and a parent already waiting would never return.
  auto lines = read_all(*out);
  EXPECT_EQ(child.wait().code, 0);
  return lines;
}

// Runs `read` on a thread and says whether it finished within the bound.
template <class F>
bool finishes_within(std::chrono::milliseconds bound, F read) {
  // A future from std::async waits for its task when it is destroyed. The function therefore
  // returns after `read` has ended, even when the answer is false, and what `read` captured by
  // reference is no longer in use by then.
  auto done = std::async(std::launch::async, std::move(read));
  return done.wait_for(bound) == std::future_status::ready;
}

TEST(Process, ReadsLinesAndExitCode) {
  // "crlf:" ends its line with a carriage return and a line feed; read_line drops both, so "two"
  // comes back bare.
  auto child = start(child_options({"print:one", "print:", "crlf:two", "print:three", "exit:3"}));
  auto out = child.take_stdout();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(child.take_stdout(), nullptr);  // once only
  EXPECT_THAT(read_all(*out), ElementsAre("one", "", "two", "three"));
  const auto status = child.wait();
  EXPECT_EQ(status.code, 3);
  EXPECT_FALSE(status.signalled);
}

TEST(Process, ArgumentsArriveExactly) {
  // "$HOME" and "*" would be expanded if a shell stood in between. Quotes and backslashes, above
  // all the one at the end of an argument, are what goes wrong when Windows' single command line
  // is put together carelessly.
  const std::vector<std::string> args = {
      "two words", "\"double\"", "'single'", "", "$HOME", "*", "a;b|c&d", "back\\slash\\",
      "tab\there", "--flag=x y", "ünïcødé —", "\\\"mixed\\\" \"quotes"};
  std::vector<std::string> steps = {"args"};
  steps.insert(steps.end(), args.begin(), args.end());
  std::vector<std::string> expected;
  // The fixture puts each argument in angle brackets, so an empty one shows as "<>" and can be
  // told from one that was lost.
  for (const auto& a : args) expected.push_back("<" + a + ">");
  EXPECT_EQ(run(steps), expected);
}

TEST(Process, EnvironmentIsOursWithAdditionsAndRemovals) {
  // These change the test process's own environment, from which the child's is built.
  os::set_env("OS_TEST_KEEP", "inherited");
  os::set_env("OS_TEST_REPLACE", "old");
  os::set_env("OS_TEST_REMOVE", "gone");
  auto options = child_options({"env:OS_TEST_KEEP", "env:OS_TEST_REPLACE", "env:OS_TEST_REMOVE",
                                "env:OS_TEST_ADD", "env:OS_TEST_EMPTY"});
  // A value may contain "=" itself: the child sees OS_TEST_ADD as "a=b c". An empty value leaves
  // the variable set, which the fixture reports differently from "unset".
  options.env_add = {{"OS_TEST_REPLACE", "new"}, {"OS_TEST_ADD", "a=b c"}, {"OS_TEST_EMPTY", ""}};
  options.env_remove = {"OS_TEST_REMOVE"};
  auto child = start(options);
  EXPECT_THAT(read_all(*child.take_stdout()),
              ElementsAre("OS_TEST_KEEP=inherited", "OS_TEST_REPLACE=new", "OS_TEST_REMOVE unset",
                          "OS_TEST_ADD=a=b c", "OS_TEST_EMPTY="));
  // The parent's own environment is untouched.
  EXPECT_EQ(os::get_env("OS_TEST_REMOVE"), "gone");
  EXPECT_EQ(os::get_env("OS_TEST_ADD"), std::nullopt);
}

TEST(Process, WorkingFolder) {
  // The child reports its folder with links resolved, so the expected path is made canonical
  // first. Otherwise a temporary folder reached through a link would not compare equal.
  const auto dir = std::filesystem::canonical(std::filesystem::temp_directory_path()) /
                   ("os-process-cwd-" + std::to_string(os::current_pid()) + " with space");
  ASSERT_TRUE(os::create_directories(dir));
  auto options = child_options({"cwd"});
  options.working_dir = dir;
  auto child = start(options);
  EXPECT_THAT(read_all(*child.take_stdout()), ElementsAre(dir.string()));
  std::filesystem::remove(dir);
}

TEST(Process, StartFailuresCarryTheSystemsText) {
  const auto dir = std::filesystem::temp_directory_path() / ("os-process-fail-" + std::to_string(os::current_pid()));
  // Writing the file also creates `dir`. It gets no execute permission, which POSIX refuses, and
  // its content is no Windows program image, which gives the bad-format error there.
  ASSERT_TRUE(os::write_file_atomic(dir / "not-executable", "#!/bin/sh\necho hi\n"));
  struct Case {
    std::string name;
    os::ProcessOptions options;
    std::string expected;
  };
  os::ProcessOptions missing;
  missing.program = dir / "no-such-program";
  os::ProcessOptions not_executable;
  not_executable.program = dir / "not-executable";
  os::ProcessOptions folder;
  folder.program = dir;
  os::ProcessOptions relative;
  relative.program = "os_child";
  // This case and the next use a program that does start, so the failure comes from the one option
  // that is wrong.
  auto bad_cwd = child_options({});
  bad_cwd.working_dir = dir / "no-such-folder";
  auto bad_env = child_options({});
  // In an environment block the first "=" ends the name. "A=B" with the value "c" would reach the
  // child as a variable A holding "B=c", so such a name is refused.
  bad_env.env_add = {{"A=B", "c"}};
#ifdef _WIN32
  const std::string not_found = os::error_text(ERROR_FILE_NOT_FOUND);
  const std::string bad_format = os::error_text(ERROR_BAD_EXE_FORMAT);
  const std::string denied = ": ";  // wine and Windows differ on a folder; the path and a text suffice
  os::ProcessOptions root_relative;  // no drive: not a full path on Windows
  root_relative.program = "\\nonexistent\\program.exe";
#else
  const std::string not_found = "No such file or directory";
  const std::string bad_format = "Permission denied";
  const std::string denied = ": Permission denied";
  os::ProcessOptions root_relative;
  root_relative.program = "./os_child";
#endif
  // Each expected text is a part of the message, because the front of the path depends on the
  // temporary folder.
  const std::vector<Case> cases = {
      {"missing", missing, "no-such-program: " + not_found},
      {"not executable", not_executable, "not-executable: " + bad_format},
      {"folder", folder, denied},
      {"relative", relative, "os_child: the program must be given by its full path"},
      {"relative to the root or the folder", root_relative, "the program must be given by its full path"},
      {"missing working folder", bad_cwd, "no-such-folder: " + not_found},
      {"bad variable name", bad_env, "not a valid environment variable name: A=B"},
  };
  for (const auto& c : cases) {
    auto child = os::Child::start(c.options);
    // The failure has to come from start() itself. On POSIX the program is loaded in the new
    // process, so an error there must be passed back to the parent and not show up later as an
    // exit code.
    ASSERT_FALSE(child.ok()) << c.name;
    EXPECT_THAT(child.error().message, HasSubstr(c.expected)) << c.name;
  }
  std::filesystem::remove_all(dir);
}

TEST(Process, DroppingTheRecordKillsTheChild) {
  std::int64_t pid = 0;
  {
    // "hang" does not end by itself, so the child's disappearance after this block is the
    // destructor's doing.
    auto child = start(child_options({"hang"}));
    pid = child.pid();
    ASSERT_TRUE(os::process_exists(pid));
    EXPECT_EQ(child.try_wait(), std::nullopt);
  }
  // On POSIX a killed child keeps its process entry until its parent has waited for it, so the
  // destructor has to wait as well as kill.
  EXPECT_FALSE(os::process_exists(pid));
}

TEST(Process, MoveAssignmentStopsThePreviousChild) {
  auto child = start(child_options({"hang"}));
  const auto first = child.pid();
  // The right-hand side is started before the assignment lets go of the old child. Both run for a
  // moment, so the two process ids differ.
  child = start(child_options({"hang"}));
  EXPECT_FALSE(os::process_exists(first));
  EXPECT_TRUE(os::process_exists(child.pid()));
}

TEST(Process, KillUnblocksAReaderOfASilentChild) {
  auto child = start(child_options({"hang"}));
  // The reader's lambda holds its own copy of this pointer, so the pipe lives for as long as the
  // thread may read from it.
  std::shared_ptr<os::InputPipe> out = child.take_stdout();
  auto reader = std::async(std::launch::async, [out] { return out->read_line(); });
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);  // nothing to read yet
  child.kill_and_wait();
  // The kill closes the last writing end of the pipe, which the blocked read sees as end of file.
  // The 10 s are an upper bound and not a delay.
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), std::nullopt);
#ifdef _WIN32
  EXPECT_EQ(child.wait().code, 1);  // TerminateProcess's code
  EXPECT_FALSE(child.wait().signalled);
#else
  // For a child ended by a signal, the code is the signal's number, 9 for SIGKILL. `signalled`
  // tells this from a program that exits with 9.
  EXPECT_EQ(child.wait().code, 9);
  EXPECT_TRUE(child.wait().signalled);
#endif
}

TEST(Process, ChildThatClosesItsOutputEarlyGivesEndOfFile) {
  auto child = start(child_options({"print:last", "close-stdout", "hang"}));
  auto out = child.take_stdout();
  std::vector<std::string> lines;
  // The bound matters because the child goes on running: if it still held its output open, the
  // read would not end.
  ASSERT_TRUE(finishes_within(10s, [&] { lines = read_all(*out); }));
  EXPECT_THAT(lines, ElementsAre("last"));
  // End of file says that the output was closed, not that the process is over, so the two are
  // checked separately.
  EXPECT_EQ(child.try_wait(), std::nullopt);  // still running
  EXPECT_EQ(child.wait_for(20ms), std::nullopt);
}

TEST(Process, PipeEndsAreNotInheritedBySiblings) {
  // Were our end of the first child's input inherited by the second child,
  // closing it would not give the first child its end of file.
  auto options = child_options({"echo", "exit:4"});
  options.stdin_mode = os::StdinMode::Pipe;
  auto first = start(options);
  // The sibling has to start while the first child's input pipe is open, or there would be nothing
  // for it to inherit.
  auto sibling = start(child_options({"hang"}));
  first.close_stdin();
  const auto status = first.wait_for(10s);
  // The sibling is killed after the wait. Killing it sooner would also close a copy of the pipe it
  // had inherited, and the test would pass regardless.
  sibling.kill_and_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 4);
}

TEST(Process, StandardInput) {
  auto options = child_options({"echo", "print:end"});
  options.stdin_mode = os::StdinMode::Pipe;
  auto child = start(options);
  ASSERT_TRUE(child.write_stdin("first\nsecond line\n"));
  // "echo" repeats its input until end of file, so without this close the child would not reach
  // "print:end" and the read below would not finish.
  child.close_stdin();
  EXPECT_THAT(read_all(*child.take_stdout()), ElementsAre("first", "second line", "end"));
  EXPECT_EQ(child.wait().code, 0);
  // With its input closed, a write reports failure although the record itself is still valid.
  EXPECT_FALSE(child.write_stdin("closed\n"));

  // Standard input from the null device ends at once.
  EXPECT_THAT(run({"echo", "print:end"}), ElementsAre("end"));
}

TEST(Process, WritingToAChildThatHasEndedFailsWithoutKillingUs) {
  auto options = child_options({"exit:0"});
  options.stdin_mode = os::StdinMode::Pipe;
  auto child = start(options);
  // Waiting first makes sure that the pipe's reading end is gone. Without it the write could land
  // in the pipe's buffer and succeed.
  child.wait();
  const auto written = child.write_stdin("nobody reads this\n");
  ASSERT_FALSE(written.ok());
#ifdef _WIN32
  // Which of the two codes comes back depends on the state Windows finds the pipe in.
  EXPECT_THAT(written.error().message, ::testing::AnyOf(HasSubstr(os::error_text(ERROR_NO_DATA)),
                                                        HasSubstr(os::error_text(ERROR_BROKEN_PIPE))));
#else
  EXPECT_THAT(written.error().message, HasSubstr("Broken pipe"));
#endif
}

TEST(Process, LongLinesAreCut) {
  // The 200000 characters exceed the 64 KiB a Linux pipe holds by default, so the reader has to
  // drain the part it drops, or the child would block.
  auto child = start(child_options({"long:200000", "print:after", "crlf:abc", "crlf:abcd", "long:10"}));
  auto out = child.take_stdout();
  // With a limit of 3, "after" gives "aft", and the next read starts at the next line, not at
  // "er". "abc" fits exactly: its carriage return leaves no trace in the result.
  EXPECT_THAT(read_all(*out, 3), ElementsAre("xxx", "aft", "abc", "abc", "xxx"));
}

TEST(Process, OutputNotCaptured) {
  auto options = child_options({"print:to-the-inherited-stdout"});
  // No pipe is made in this mode, so the child writes to the test's own standard output and there
  // is nothing to take.
  options.capture_stdout = false;
  auto child = start(options);
  EXPECT_EQ(child.take_stdout(), nullptr);
  EXPECT_EQ(child.wait().code, 0);
}

TEST(Process, WaitForGivesUpAndReportsTheEnd) {
  auto child = start(child_options({"sleep:100", "exit:7"}));
  // Giving up leaves the child running and its status uncollected, so the second wait can still
  // get the exit code.
  EXPECT_EQ(child.wait_for(1ms), std::nullopt);
  const auto status = child.wait_for(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 7);
  // POSIX hands out an ended child's status once, so the record has to keep it for later calls.
  EXPECT_EQ(child.try_wait()->code, 7);  // the status stays known
}

TEST(Process, EmptyRecord) {
  // A default-made record has no process behind it; its methods must cope with that, since this is
  // also what a caller assigns to let go of a child.
  os::Child none;
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.take_stdout(), nullptr);
  EXPECT_FALSE(none.write_stdin("x"));
  none.kill_and_wait();  // harmless
}

// Elevation: Windows asks the user (wine starts the program as it is); other
// systems refuse.
TEST(Process, ElevatedStartRunsTheProgramAndReadsItsExitCode) {
#ifdef _WIN32
  const auto file = std::filesystem::temp_directory_path() / ("os-elevated-" + std::to_string(os::current_pid()));
  const std::vector<std::string> args = {"two words", "q\"uote", "back\\", "", "trail\\\"x"};
  // The arguments come back through a file, as start_elevated is given a program and its arguments
  // but no pipe for output.
  std::vector<std::string> steps = {"args-to:" + file.string()};
  steps.insert(steps.end(), args.begin(), args.end());
  auto writer = os::start_elevated(OS_CHILD, steps);
  ASSERT_TRUE(writer) << os::describe(writer.error());
  EXPECT_EQ(writer->wait(), 0);
  std::string expected;
  // One bracketed argument a line: the backslash at the end of "back\" must come through as
  // "<back\>", without swallowing the closing quote of a Windows command line.
  for (const auto& a : args) expected += "<" + a + ">\n";
  EXPECT_EQ(os::read_file(file).value_or(std::string("unreadable")), expected);
  std::filesystem::remove(file);

  auto seven = os::start_elevated(OS_CHILD, {"exit:7"});
  ASSERT_TRUE(seven) << os::describe(seven.error());
  EXPECT_EQ(seven->wait_for(30s), 7);
  EXPECT_EQ(seven->try_wait(), 7);  // the code stays known

  auto hanging = os::start_elevated(OS_CHILD, {"hang"});
  ASSERT_TRUE(hanging) << os::describe(hanging.error());
  EXPECT_GT(hanging->pid(), 0);
  EXPECT_EQ(hanging->try_wait(), std::nullopt);
  hanging->terminate();
  // terminate() asks for the end and the wait collects it; the exit code of a program stopped this
  // way is 1.
  EXPECT_EQ(hanging->wait_for(30s), 1);

  auto missing = os::start_elevated(std::filesystem::temp_directory_path() / "no-such-program.exe", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(os::describe(missing.error()), HasSubstr("no-such-program.exe: "));
  EXPECT_NE(missing.error().code, 0);
  EXPECT_FALSE(os::start_elevated("relative.exe", {}).ok());
#else
  // Elsewhere even a program that would run normally is refused, so a caller does not get an
  // unelevated process by mistake.
  auto started = os::start_elevated(OS_CHILD, {"exit:0"});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(os::describe(started.error()), "elevation is not supported on this system");
#endif
}

TEST(Process, StandardErrorIsInheritedOrGoesToTheNullDevice) {
  for (const bool to_null : {false, true}) {
    SCOPED_TRACE(to_null ? "null device" : "inherited");
    auto options = child_options({"stderr:said by the child", "exit:0"});
    options.null_stderr = to_null;
    ::testing::internal::CaptureStderr();
    // The capture has to be in place before the start, since the child inherits standard error at
    // that moment. Child::start is called directly so that a failed start is reported after the
    // capture has ended.
    auto child = os::Child::start(options);
    // Waiting before the capture is collected makes sure that the child has written all it will.
    auto ended = child ? std::optional(child->wait()) : std::nullopt;
    const std::string ours = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << child.error().message;
    EXPECT_EQ(ended->code, 0);
    // The text must be found exactly when the stream was inherited: with to_null false both sides
    // are true, with to_null true both are false.
    EXPECT_EQ(ours.find("said by the child") != std::string::npos, !to_null) << ours;
  }
}

TEST(Process, AnUncaughtExceptionStopsWithOneLineAndCode101) {
  // The guard turns line breaks in the message into spaces, so "lost\nits way" is reported as
  // "lost its way" on a single line.
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string line;
  } cases[] = {
      {"main thread", {"guard:Tavo", "throw:disk on fire"}, "Tavo stopped: disk on fire\n"},
      {"worker thread", {"guard:TavoSetup", "throw-on-thread:lost\nits way"}, "TavoSetup stopped: lost its way\n"},
      {"not a std::exception", {"guard:Tavo", "throw-int"}, "Tavo stopped: an exception of unknown type\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    auto child = os::Child::start(child_options(c.steps));
    auto ended = child ? std::optional(child->wait()) : std::nullopt;
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << child.error().message;
    // Without the guard, an uncaught exception ends in abort(), which POSIX reports as a signal.
    // Here the child must exit in the ordinary way.
    EXPECT_FALSE(ended->signalled);
    EXPECT_EQ(ended->code, 101);
    // Comparing the whole capture also rules out extra text from the runtime's own termination
    // message.
    EXPECT_EQ(said, c.line);
  }
}

#ifndef _WIN32
// An orphan that was killed may wait as a zombie for a reaper that never
// comes in a container whose first process does not reap.
bool zombie(std::int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line reads "42 (os_child) Z 1 ...", with the state two places after the bracket: here the
  // bracket is at index 12 and Z at 14. The name may itself contain brackets, hence the search
  // from the end. If the process is gone the text is empty and the answer is false.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A child started with end_with_parent goes when its parent dies, even
// without a chance to clean up; an ordinary one stays.
TEST(Process, BoundChildEndsWithItsParent) {
  for (const bool bound : {true, false}) {
    SCOPED_TRACE(bound ? "bound" : "not bound");
    auto parent = start(child_options({(bound ? "spawn-bound:" : "spawn:") + OS_CHILD.string(), "hang"}));
    auto out = parent.take_stdout();
    const auto line = out->read_line();
    ASSERT_TRUE(line.has_value());
    // The fixture prints the process id of what it spawned as its first line. Reading it also
    // shows that the grandchild was started before the parent is killed.
    const std::int64_t grandchild = std::stoll(*line);
    ASSERT_TRUE(os::process_exists(grandchild));
    parent.kill_and_wait();
    bool gone = false;
    // The bound child gets up to 10 s (1000 rounds of 10 ms) to go, and the loop ends as soon as
    // it has. The other is watched for about half a second to see that it stays.
    for (int i = 0; i < (bound ? 1000 : 50) && !gone; ++i) {
      gone = !os::process_exists(grandchild) || zombie(grandchild);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(gone, bound);
    // With its parent dead, no record owns the surviving grandchild, so the test ends it itself.
    // The check above does not stop the test, so this line is reached even when it fails.
    if (!gone) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  }
}
#endif

#ifdef _WIN32
TEST(Process, ChildHasNoConsoleWindow) {
  // Windows may open a console window for a console program whose parent has no console; the
  // fixture reports whether it has one.
  EXPECT_THAT(run({"console"}), ElementsAre("window=no"));
}

TEST(Process, VariableNamesMatchWithoutRegardToCase) {
  os::set_env("OS_TEST_CASE_REMOVE", "gone");
  os::set_env("OS_TEST_CASE_REPLACE", "old");
  auto options = child_options({"env:OS_TEST_CASE_REMOVE", "env:OS_TEST_CASE_REPLACE", "env:os_test_case_replace"});
  options.env_remove = {"os_test_case_remove"};
  // The new entry has to take the place of the old one despite the different case. If both were
  // kept, a lookup could still find "old".
  options.env_add = {{"Os_Test_Case_Replace", "new"}};
  auto child = start(options);
  EXPECT_THAT(read_all(*child.take_stdout()),
              ElementsAre("OS_TEST_CASE_REMOVE unset", "OS_TEST_CASE_REPLACE=new", "os_test_case_replace=new"));
}

TEST(Process, WhatAChildStartsOutlivesItAsOnPosix) {
  // The child starts a grandchild and is then killed: its job ends the child
  // only, as a kill ends one process on POSIX.
  auto parent = start(child_options({"spawn-plain:" + os::path_to_utf8(OS_CHILD), "hang"}));
  auto out = parent.take_stdout();
  const auto line = out->read_line();
  ASSERT_TRUE(line.has_value());
  const std::int64_t grandchild = std::stoll(*line);
  ASSERT_TRUE(os::process_exists(grandchild));
  parent.kill_and_wait();
  // Assigning an empty record closes the last handle to the job. A job set to kill on close would
  // take the grandchild with it at this point.
  parent = os::Child();  // its job is closed too
  // Leaves time for an unwanted kill to take effect before the check.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(os::process_exists(grandchild));
  // Nothing else would end the grandchild, which hangs until it is terminated.
  if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(grandchild))) {
    ::TerminateProcess(h, 1);
    ::CloseHandle(h);
  }
}
#endif

}  // namespace
