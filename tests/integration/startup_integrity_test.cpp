// A start that another running Tavo of the same user takes must fail its
// test loudly: otherwise the suite passes with nothing of it run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/folders.hpp"
#include "platform/os/process.hpp"
#include "platform/window-shell/services/single_instance.hpp"
#include "src/lib/app_context.hpp"
#include "src/lib/page_store.hpp"
#include "startup_fixture.hpp"

namespace tavo::testing {
namespace {

// Another Tavo of this user, owning the channel from a thread of its own (on
// Windows the instance mutex belongs to the thread that took it).
class OtherTavo {
 public:
  OtherTavo() {
    thread_ = std::thread([this] {
      shell::SingleInstanceOptions options;
      options.identifier = build_context(PAGE_STORE).config.identity.identifier;
      auto claimed = shell::SingleInstance::claim(options, shell::SecondStart{{"/opt/tavo/other"}, "/"});
      std::unique_ptr<shell::SingleInstance> instance;
      if (claimed && (*claimed)->is_primary()) {
        instance = std::move(*claimed);
        instance->listen([this](shell::SecondStart) {
          ++taken;
          return shell::Reception::Taken;
        });
      }
      owns.set_value(instance != nullptr);
      release_.get_future().wait();
    });
  }
  ~OtherTavo() {
    release_.set_value();
    thread_.join();
  }

  std::promise<bool> owns;
  std::atomic<int> taken{0};

 private:
  std::promise<void> release_;
  std::thread thread_;
};

// Run only by the test below, in a process of its own.
TEST_F(ShellFixture, DISABLED_StartWhileAnotherTavoOwnsTheChannel) {
  OtherTavo other;
  ASSERT_TRUE(other.owns.get_future().get()) << "the other instance could not take the channel";
  start({});
  ADD_FAILURE() << "the start ran although another instance owns the channel (" << other.taken.load() << " taken)";
}

TEST(StartupIntegrity, AStartTakenByAnotherInstanceFailsItsTest) {
  os::ProcessOptions o;
  o.program = os::executable_path();
  o.args = {"--gtest_filter=ShellFixture.DISABLED_StartWhileAnotherTavoOwnsTheChannel",
            "--gtest_also_run_disabled_tests", "--gtest_color=no"};
  auto child = os::Child::start(o);
  ASSERT_TRUE(child) << child.error().message;
  auto out = child->take_stdout();
  std::string text;
  while (auto line = out->read_line()) text += *line + "\n";
  auto status = child->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the handed-over test did not end:\n" << text;
  EXPECT_NE(status->code, 0) << text;
  EXPECT_THAT(text, ::testing::HasSubstr(HANDED_OVER));
  EXPECT_THAT(text, ::testing::HasSubstr("[  FAILED  ] ShellFixture.DISABLED_StartWhileAnotherTavoOwnsTheChannel"));
}

}  // namespace
}  // namespace tavo::testing
