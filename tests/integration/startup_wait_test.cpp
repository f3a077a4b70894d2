// A backend that is slow to start, or never does: start_local answers only
// when the start has ended, yet the loop keeps running meanwhile, other page
// calls wait for it (second starts included), the window's own controls do
// not, and closing the window gives the start up at once with its child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/os/environment.hpp"
#include "platform/os/process.hpp"
#include "src/mode/mode.hpp"
#include "startup_fixture.hpp"

namespace tavo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The mode and delay variables tell the test backend how to behave. A backend gets them when it is
// started, so each test sets them before the step that starts one.
class StartWaitTest : public ShellFixture {
 protected:
  // The environment belongs to the whole process: a mode left set here would reach the backends of
  // later tests.
  void TearDown() override {
    os::unset_env("TAVO_TEST_BACKEND_MODE");
    os::unset_env("TAVO_TEST_BACKEND_DELAY_MS");
    ShellFixture::TearDown();
  }

  // Whether the loop runs posted work within the limit; a main thread held
  // by a start does not.
  bool loop_answers(std::chrono::milliseconds limit) {
    // The posted function shares ownership of the promise, because it may still be queued when the
    // wait below gives up and this method returns.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    if (!backend_->post([ran] { ran->set_value(); })) return false;
    return done.wait_for(limit) == std::future_status::ready;
  }

  // Sends a command the way a page in that webview would, with the webview's current address as
  // the frame's. The webview must exist. The answer comes through the future, so callers can leave
  // several calls pending at once.
  std::future<shell::headless::IpcAnswer> call(const std::string& webview, const std::string& command) {
    shell::IpcMessage message;
    message.webview_label = webview;
    message.frame_url = backend_->webview(webview)->url;
    message.body = json{{"id", 1}, {"cmd", command}, {"args", json::object()}}.dump();
    return backend_->send_ipc(std::move(message));
  }

  void wait_for_backend_start() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (started_pids().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(started_pids().empty()) << "no backend started";
  }

  // Joins the loop if it ends within the limit.
  bool loop_ends_within(std::chrono::milliseconds limit) {
    // join() blocks, so it runs on a thread of its own while this one measures the limit.
    auto joined = std::async(std::launch::async, [this] { join(); });
    return joined.wait_for(limit) == std::future_status::ready;
  }
};

template <class T>
bool ready_within(std::future<T>& future, std::chrono::milliseconds limit) {
  return future.wait_for(limit) == std::future_status::ready;
}

TEST_F(StartWaitTest, ASilentBackendAtStartUpLeavesTheWindowWorkingAndClosable) {
  os::set_env("TAVO_TEST_BACKEND_MODE", "silent");
  ::testing::internal::CaptureStderr();
  // With --local the backend starts as part of the start-up itself, so the test waits for its
  // process and not for the setup to finish.
  start({{"--local"}});
  wait_for_backend_start();

  for (int i = 0; i < 10; ++i) ASSERT_TRUE(loop_answers(1s)) << "the loop is held while the backend starts";

  // Page commands wait for the start; the window's own controls answer.
  auto mode = call("content", "get_mode");
  // Sent after get_mode on purpose: its answer has to overtake a page command that is already
  // waiting.
  auto maximized = call("titlebar", "plugin:window|is_maximized");
  ASSERT_TRUE(ready_within(maximized, 2s)) << "the title bar's window control waited for the start";
  EXPECT_TRUE(maximized.get().ok);
  EXPECT_FALSE(ready_within(mode, 300ms)) << "a page command ran while the start was under way";

  // Noted while the start is under way, so that the same process can be looked up again after the
  // loop has ended.
  const auto pid = started_pids().front();
  EXPECT_TRUE(os::process_exists(pid));
  backend_->request_close("main");
  EXPECT_TRUE(loop_ends_within(2s)) << "closing the window did not end Tavo during the start";
  // Read after the loop has ended, so that it also holds what was written while closing.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(os::process_exists(pid)) << "the backend outlived the given-up start";
  EXPECT_FALSE(port_.is_set());
  EXPECT_EQ(err, "") << "a start given up on exit is not a failure to report";
  EXPECT_FALSE(backend_->tray("tavo")) << "the rest of the start-up ran after the close";
  EXPECT_EQ(started_pids().size(), 1u);
}

TEST_F(StartWaitTest, CallsDuringAStartWaitForItAndASecondStartReusesItsBackend) {
  // Without --local the setup finishes with no backend, and the variables set afterwards still
  // reach the one that start_local starts.
  start({});
  wait_for_setup();
  os::set_env("TAVO_TEST_BACKEND_MODE", "late");
  os::set_env("TAVO_TEST_BACKEND_DELAY_MS", "1500");

  auto first = call("content", "start_local");
  wait_for_backend_start();
  EXPECT_TRUE(loop_answers(1s)) << "the loop is held while the backend starts";
  auto second = call("content", "start_local");
  auto mode = call("content", "get_mode");
  // The three checks take about 200 ms together, well inside the backend's delay of 1500 ms. The
  // later two need just 1 ms because their calls were pending during the first wait.
  EXPECT_FALSE(ready_within(second, 200ms));
  EXPECT_FALSE(ready_within(mode, 1ms));
  EXPECT_FALSE(ready_within(first, 1ms)) << "start_local answered before the backend was ready";

  ASSERT_TRUE(ready_within(first, 15s));
  ASSERT_TRUE(ready_within(second, 5s));
  ASSERT_TRUE(ready_within(mode, 5s));
  const auto a = first.get(), b = second.get();
  ASSERT_TRUE(a.ok) << a.value;
  ASSERT_TRUE(b.ok) << b.value;
  // Equal addresses include equal ports, so both calls were answered with the same backend.
  EXPECT_EQ(a.value, b.value);
  EXPECT_THAT(a.value.get<std::string>(), ::testing::StartsWith("http://127.0.0.1:"));
  // A running backend alone sets no mode: get_mode waited for the start and still answers null.
  EXPECT_EQ(mode.get().value, nullptr);
  EXPECT_EQ(started_pids().size(), 1u) << "the second call started a backend of its own";
  EXPECT_TRUE(port_.is_set());
}

TEST_F(StartWaitTest, ClosingTheWindowDuringTheFirstRunPagesStartEndsTavoAndTheBackend) {
  start({});
  wait_for_setup();
  os::set_env("TAVO_TEST_BACKEND_MODE", "silent");
  auto started = call("content", "start_local");
  wait_for_backend_start();
  EXPECT_TRUE(loop_answers(1s));
  const auto pid = started_pids().front();

  backend_->request_close("main");
  EXPECT_TRUE(loop_ends_within(2s)) << "closing the window did not end Tavo during the start";
  EXPECT_FALSE(os::process_exists(pid));
  // The call left pending by the close must be answered with a failure, not left without an
  // answer.
  ASSERT_TRUE(ready_within(started, 2s));
  EXPECT_FALSE(started.get().ok);
  EXPECT_FALSE(port_.is_set());
}

}  // namespace
}  // namespace tavo::testing
