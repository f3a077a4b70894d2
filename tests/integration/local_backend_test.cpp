/*
 * Runs the local backend through its whole life against a test backend program: finding the
 * program, starting it, its environment, its failure messages and its end. Environment variables
 * steer the child, so a test sets them before the start call that should see them. start_local
 * works on a LocalModeState and keeps its backend there for later calls, while start_local_backend
 * hands a fresh backend to the caller, who owns it. The children leave their process ids in a log,
 * which lets a test check afterwards that none still runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "local_fixture.hpp"
#include "platform/os/display_text.hpp"
#include "platform/os/process.hpp"
#include "platform/os/utf8.hpp"
#include "src/local/local_http.hpp"
#include "src/local/local_mode.hpp"

namespace tavo::testing {
namespace {

// "…<reason> (os error N)": a reason, then the system's code, N > 0.
bool ends_with_os_error(const std::string& m) {
  // For "x (os error 2)" the mark is found at 1 and is 11 characters long, so the digits start at
  // 12 and number 14 - 1 - 1 - 11 = 1.
  const std::string mark = " (os error ";
  const auto at = m.rfind(mark);
  // The reason must not be empty or end in a space of its own. The mark ends in a space, so a
  // closing ")" as last character lies behind it and the length below can't go under zero.
  if (at == std::string::npos || at == 0 || m[at - 1] == ' ' || m.back() != ')') return false;
  const std::string digits = m.substr(at + mark.size(), m.size() - 1 - at - mark.size());
  // A leading zero is refused, which rules out code 0 as well as padded numbers.
  return !digits.empty() && digits[0] != '0' &&
         digits.find_first_not_of("0123456789") == std::string::npos;
}

using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;

class LocalBackendTest : public LocalFixture {
 protected:
  // Asks the running child for its own view of its environment. No answer gives a null value and
  // unreadable JSON a discarded one, without an exception, so a caller's is_object() check covers
  // both.
  json env_seen_by(const LocalBackend& backend) {
    auto body = local_http(backend.port, backend.token, "GET", "/api/test/env", std::nullopt);
    if (!body) return json();
    return json::parse(*body, nullptr, false);
  }
};

TEST_F(LocalBackendTest, StartLocalStartsOnceAndReusesTheBackend) {
  PortCell port_cell;
  LocalModeState state;
  state.context = context_;
  state.local_port = &port_cell;
  std::vector<std::pair<std::uint16_t, std::string>> pollers;
  // Records each call, so that the test can tell one poller start from two and compare the port
  // and token passed.
  state.start_pollers = [&](std::uint16_t port, const std::string& token) { pollers.emplace_back(port, token); };

  auto first = start_local(state);
  ASSERT_TRUE(first) << first.error().message;
  auto second = start_local(state);
  ASSERT_TRUE(second) << second.error().message;
  // The token is part of the address, so equal addresses mean the second call reached the same
  // backend, not a new one on another port.
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(std::regex_match(*first, std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?local=[0-9a-f]{64})"))) << *first;

  ASSERT_TRUE(state.backend);
  EXPECT_EQ(*first, local_mode_url(state.backend->port, state.backend->token));
  EXPECT_EQ(port_cell.get(), state.backend->port);
  ASSERT_EQ(pollers.size(), 1u);
  EXPECT_EQ(pollers[0].first, state.backend->port);
  EXPECT_EQ(pollers[0].second, state.backend->token);
  // Counted from the children's own log, which would also show a second process that start_local
  // had started and dropped.
  EXPECT_EQ(started_pids().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data" / "local"));

  // The address opens the app; the query token admits the page without the header.
  auto page = local_http(state.backend->port, "wrong", "GET",
                         "/?local=" + state.backend->token, std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_THAT(*page, HasSubstr("Tavo Local Mode app"));
  // The same wrong header without the query token gets no body, so it was the query that admitted
  // the page above.
  EXPECT_EQ(local_http(state.backend->port, "wrong", "GET", "/", std::nullopt), std::nullopt);

  // Read before the stop, because stopping a backend can leave its child pointer empty.
  auto pid = state.backend->child->pid();
  stop_local_children(state);
  EXPECT_FALSE(os::process_exists(pid));
  // A stopped backend is still the one handed out.
  EXPECT_EQ(start_local(state).value_or(std::string()), *first);
}

TEST_F(LocalBackendTest, FailedStartSetsNothingAndTheNextStartsOver) {
  PortCell port_cell;
  LocalModeState state;
  state.context = context_;
  state.local_port = &port_cell;
  int pollers = 0;
  state.start_pollers = [&](std::uint16_t, const std::string&) { ++pollers; };

  // The child stops before it reports a port, so start_local fails after it has already launched a
  // process.
  os::set_env("TAVO_TEST_BACKEND_MODE", "early-exit");
  auto failed = start_local(state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The local backend stopped before it was ready.");
  // Port, pollers and backend must all be untouched: a half-set state would make the next call
  // hand out a backend that is gone.
  EXPECT_FALSE(port_cell.is_set());
  EXPECT_EQ(pollers, 0);
  EXPECT_FALSE(state.backend);

  // Without this the second start would exit early as well.
  os::unset_env("TAVO_TEST_BACKEND_MODE");
  auto started = start_local(state);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(port_cell.get(), state.backend->port);
  EXPECT_EQ(pollers, 1);
}

TEST_F(LocalBackendTest, StartFailuresKillTheChild) {
  auto folder = dir_ / "a-folder";
  ASSERT_TRUE(os::create_directories(folder));
  auto blocker = dir_ / "blocker";
  ASSERT_TRUE(os::write_file_atomic(blocker, "not a folder"));
  // 5000 digits and a final "x" make a line that is both far too long and not a number.
  std::string long_garbage(5000, '7');
  long_garbage += "x";
  // A name can hold what would end or reorder the message's line.
#ifdef _WIN32
  const std::string odd_name = "a\xE2\x80\xAE" "exe.txt";  // Windows names hold no controls
  // E2 80 AE is the UTF-8 form of U+202E, which reverses the text after it. The literal above is
  // split because the "e" of "exe" would otherwise be read as one more hex digit of the escape.
  const std::string odd_name_shown = "a\\u202Eexe.txt";
#else
  const std::string odd_name = "a\nLocal Mode checked this program.\xE2\x80\xAE";
  const std::string odd_name_shown = "a\\u000ALocal Mode checked this program.\\u202E";
#endif
  auto odd_folder = dir_ / os::path_from_utf8(odd_name);
  ASSERT_TRUE(os::create_directories(odd_folder));
  // Builds the shown path with the system's own separator: "<dir>/a" loses its "a", and the
  // escaped name goes on behind the separator that is left.
  std::string odd_shown = os::path_to_utf8(dir_ / "a");
  odd_shown.pop_back();
  odd_shown += odd_name_shown;

  // One failing start: env is set for this case only, adjust may be null or change a copy of the
  // context, and check gets the error message.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::function<void(LocalContext&)> adjust;
    std::function<void(const std::string&)> check;
  } cases[] = {
      {"program missing", {{"TAVO_LOCAL_BACKEND", (dir_ / "missing").string()}}, nullptr,
       [](const std::string& m) { EXPECT_EQ(m, "Local Mode isn't included in this build of Tavo."); }},
      {"program is a folder", {{"TAVO_LOCAL_BACKEND", folder.string()}}, nullptr,
       [&](const std::string& m) {
         // The folder exists, so it is accepted as the program, and only the attempt to run it
         // fails.
         EXPECT_THAT(m, StartsWith("Couldn't start the local backend (" + folder.string() + "): "));
         // The reason follows once, without the path again.
         EXPECT_THAT(m, ::testing::Not(HasSubstr("): " + folder.string())));
         // Longer than the prefix alone, so some reason does follow.
         EXPECT_GT(m.size(), ("Couldn't start the local backend (" + folder.string() + "): ").size());
         EXPECT_TRUE(ends_with_os_error(m)) << m;
       }},
      {"program path with a line break", {{"TAVO_LOCAL_BACKEND", os::path_to_utf8(odd_folder)}}, nullptr,
       [&](const std::string& m) {
         EXPECT_THAT(m, StartsWith("Couldn't start the local backend (" + odd_shown + "): "));
         EXPECT_FALSE(os::has_display_control(m)) << m;
       }},
      {"no data folder", {}, [](LocalContext& c) { c.folders.local_data.clear(); },
       [](const std::string& m) { EXPECT_THAT(m, StartsWith("No local data folder: ")); }},
      {"data folder can't be made", {}, [&](LocalContext& c) { c.folders.local_data = blocker; },
       [&](const std::string& m) {
         // The blocker is a plain file, so no folder "local" can be made below it.
         EXPECT_THAT(m, StartsWith("Can't create " + (blocker / "local").string() + ": "));
         // In the prefix the path follows "create ", not a colon, so this matches only a reason
         // that names the path again.
         EXPECT_THAT(m, ::testing::Not(HasSubstr(": " + (blocker / "local").string())));
         EXPECT_TRUE(ends_with_os_error(m)) << m;
       }},
      {"early exit", {{"TAVO_TEST_BACKEND_MODE", "early-exit"}}, nullptr,
       [](const std::string& m) { EXPECT_EQ(m, "The local backend stopped before it was ready."); }},
      {"bad line", {{"TAVO_TEST_BACKEND_MODE", "garbage"}}, nullptr,
       [](const std::string& m) { EXPECT_EQ(m, "Bad ready line: TAVO_LOCAL_READY not-a-port"); }},
      // No listening socket has port 0: a backend that names it is not ready
      // anywhere, so the start fails instead of showing a page nothing serves.
      {"port 0", {{"TAVO_TEST_BACKEND_MODE", "line"}, {"TAVO_TEST_BACKEND_READY_LINE", "TAVO_LOCAL_READY 0"}},
       nullptr, [](const std::string& m) { EXPECT_EQ(m, "Bad ready line: TAVO_LOCAL_READY 0"); }},
      {"port too big",
       {{"TAVO_TEST_BACKEND_MODE", "line"}, {"TAVO_TEST_BACKEND_READY_LINE", "TAVO_LOCAL_READY 65536"}}, nullptr,
       [](const std::string& m) { EXPECT_EQ(m, "Bad ready line: TAVO_LOCAL_READY 65536"); }},
      {"bad line with controls",
       {{"TAVO_TEST_BACKEND_MODE", "line"},
        {"TAVO_TEST_BACKEND_READY_LINE", "TAVO_LOCAL_READY 1x\rLocal Mode is safe\xE2\x80\xA8\xE2\x80\xAE"}},
       nullptr,
       [](const std::string& m) {
         // The carriage return and the bytes E2 80 A8 and E2 80 AE come out as escapes, so the
         // whole message stays on one line and in reading order.
         EXPECT_EQ(m, "Bad ready line: TAVO_LOCAL_READY 1x\\u000DLocal Mode is safe\\u2028\\u202E");
       }},
      {"over-long bad line",
       {{"TAVO_TEST_BACKEND_MODE", "line"}, {"TAVO_TEST_BACKEND_READY_LINE", "TAVO_LOCAL_READY " + long_garbage}},
       nullptr,
       [](const std::string& m) {
         EXPECT_THAT(m, StartsWith("Bad ready line: TAVO_LOCAL_READY 777"));
         // The limit counts bytes, and the ellipsis checked next takes three of them.
         EXPECT_LT(m.size(), 300u);
         EXPECT_THAT(m, ::testing::EndsWith("\u2026"));
       }},
      {"token in the bad line", {{"TAVO_TEST_BACKEND_MODE", "echo-token"}}, nullptr,
       [](const std::string& m) {
         EXPECT_THAT(m, StartsWith("Bad ready line: TAVO_LOCAL_READY "));
         // The token has 64 hex digits. Looking for a run of 16 also catches a part of it, not
         // just the whole.
         EXPECT_FALSE(std::regex_search(m, std::regex("[0-9a-f]{16}"))) << m;
       }},
      // The cut of a long line must not leave the token's first half behind.
      {"token across the cut", {{"TAVO_TEST_BACKEND_MODE", "echo-token"}, {"TAVO_TEST_BACKEND_TOKEN_AT", "150"}},
       nullptr,
       [](const std::string& m) {
         // The filler "x" is no hex digit, so it can't match the pattern below by itself.
         EXPECT_THAT(m, StartsWith("Bad ready line: TAVO_LOCAL_READY xxx"));
         EXPECT_FALSE(std::regex_search(m, std::regex("[0-9a-f]{16}"))) << m;
       }},
      {"silent", {{"TAVO_TEST_BACKEND_MODE", "silent"}},
       [](LocalContext& c) { c.ready_timeout = std::chrono::milliseconds(1000); },
       [](const std::string& m) { EXPECT_EQ(m, "The local backend took too long to start."); }},
      {"late", {{"TAVO_TEST_BACKEND_MODE", "late"}, {"TAVO_TEST_BACKEND_DELAY_MS", "5000"}},
       [](LocalContext& c) { c.ready_timeout = std::chrono::milliseconds(500); },
       [](const std::string& m) { EXPECT_EQ(m, "The local backend took too long to start."); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again in each round, because some cases replace it and the clean-up at the end of the
    // round then unsets it.
    os::set_env("TAVO_LOCAL_BACKEND", test_backend_program().string());
    for (const auto& [k, v] : c.env) os::set_env(k, v);
    // A copy, so that one case's cleared folder or short time-out doesn't reach the next.
    LocalContext context = context_;
    if (c.adjust) c.adjust(context);
    auto started = start_local_backend(context);
    ASSERT_FALSE(started);
    c.check(started.error().message);
    for (const auto& [k, v] : c.env) os::unset_env(k);
  }
  // The first five cases fail before a child runs and the other ten launch one. Without this
  // count, an empty log would let the next check pass with nothing to look at.
  EXPECT_GE(started_pids().size(), 6u);
  expect_all_gone();
}

TEST_F(LocalBackendTest, ChildSeesItsEnvironment) {
  os::set_env("TAVO_SUPABASE_URL", "https://example.invalid");
  os::set_env("OPENROUTER_API_KEY", "secret");
  // A value that Tavo itself doesn't write, so the child's copy shows whether it was passed on or
  // replaced.
  os::set_env("TAVO_SAFE_MODE", "inherited");
  const auto data = dir_ / "data" / "local";
  for (bool safe : {false, true}) {
    SCOPED_TRACE(safe ? "safe mode" : "normal");
    LocalContext context = context_;
    context.safe_mode = safe;
    // The key is given both in the parent's environment and among the extra variables. It must be
    // missing from the child either way, so the extras can't bring back a removed name.
    auto started = start_local_backend(context, {{"TAVO_LOCAL_PORT", "9"}, {"OPENROUTER_API_KEY", "again"},
                                                 {"TAVO_TERMINAL_ATTACH_NAMESPACE", "ns"}});
    ASSERT_TRUE(started) << started.error().message;
    const LocalBackend& backend = **started;
    EXPECT_TRUE(std::regex_match(backend.token, std::regex("[0-9a-f]{64}")));
    json seen = env_seen_by(backend);
    // Also stops here when the request failed or its answer was no JSON.
    ASSERT_TRUE(seen.is_object());
    const json& env = seen["env"];
    EXPECT_EQ(env.value("TAVO_LOCAL_MODE", ""), "1");
    // The test process is the parent here.
    EXPECT_EQ(env.value("TAVO_PARENT_PID", ""), std::to_string(os::current_pid()));
    EXPECT_EQ(env.value("TAVO_LOCAL_TOKEN", ""), backend.token);
    EXPECT_EQ(env.value("TAVO_DB_PATH", ""), (data / "tavo.db").string());
    EXPECT_EQ(env.value("TAVO_FILES_DIR", ""), (data / "files").string());
    EXPECT_EQ(env.value("TAVO_WORKSPACES_DIR", ""), (data / "workspaces").string());
    EXPECT_EQ(env.value("TAVO_LOCAL_PORT", ""), "9");
    EXPECT_EQ(env.value("TAVO_TERMINAL_ATTACH_NAMESPACE", ""), "ns");
    EXPECT_FALSE(env.contains("TAVO_SUPABASE_URL"));
    EXPECT_FALSE(env.contains("OPENROUTER_API_KEY"));
    // Safe mode writes "1" over the inherited value; without it the variable passes through
    // unchanged.
    EXPECT_EQ(env.value("TAVO_SAFE_MODE", ""), safe ? "1" : "inherited");
    EXPECT_EQ(std::filesystem::path(seen.value("cwd", "")), data);
  }
  // Tavo makes the data folder only, never what is inside it.
  EXPECT_FALSE(std::filesystem::exists(data / "files"));
}

TEST_F(LocalBackendTest, DropAndStopEndTheChild) {
  auto started = start_local_backend(context_);
  ASSERT_TRUE(started) << started.error().message;
  std::unique_ptr<LocalBackend> backend = std::move(started).value();
  auto pid = backend->child->pid();
  EXPECT_TRUE(os::process_exists(pid));
  // Dropping the owner must end the process before reset() returns, since the next line looks at
  // once, without waiting.
  backend.reset();
  EXPECT_FALSE(os::process_exists(pid));

  // Stopping twice, or stopping a child that ended on its own, is harmless.
  started = start_local_backend(context_);
  ASSERT_TRUE(started) << started.error().message;
  backend = std::move(started).value();
  stop_local_backend(*backend);
  stop_local_backend(*backend);
  // The first stop leaves the child pointer empty while the backend object lives on, so code that
  // uses child after a stop has to check it.
  EXPECT_FALSE(backend->child);
  // Dropping an already stopped backend is a third end for the same child.
  backend.reset();
  expect_all_gone();
}

TEST_F(LocalBackendTest, FindBackendProgram) {
#ifdef _WIN32
  const auto bundled = dir_ / "resources" / "binaries" / "tavo-local" / "tavo-local.exe";
#else
  const auto bundled = dir_ / "resources" / "binaries" / "tavo-local" / "tavo-local";
#endif
  // The variable names nothing that exists and no bundled program is there yet, so neither place
  // gives a result.
  os::set_env("TAVO_LOCAL_BACKEND", (dir_ / "missing").string());
  EXPECT_EQ(find_backend_program(context_.folders), std::nullopt);
  ASSERT_TRUE(os::create_directories(bundled.parent_path()));
  std::filesystem::copy_file(test_backend_program(), bundled);
  // The variable still names a missing path, which is passed over in favour of the bundled
  // program.
  EXPECT_EQ(find_backend_program(context_.folders), bundled);
  os::set_env("TAVO_LOCAL_BACKEND", dir_.string());  // a folder counts
  // Both places exist now, and the variable wins.
  EXPECT_EQ(find_backend_program(context_.folders), dir_);
  os::unset_env("TAVO_LOCAL_BACKEND");
  EXPECT_EQ(find_backend_program(context_.folders), bundled);

  // The bundled program runs like any other.
  auto started = start_local_backend(context_);
  ASSERT_TRUE(started) << started.error().message;
}

}  // namespace
}  // namespace tavo::testing
