// A thread with a chosen stack: it gets that stack, runs before the call
// returns, and a size the system refuses is an error with fn not run.
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "platform/os/thread.hpp"

namespace {

TEST(RunOnThreadWithStack, RunsOnItsOwnStackAndJoins) {
  constexpr std::size_t EIGHT_MIB = 8u << 20;
  std::size_t stack = 0;
  std::thread::id id;
  const auto status = os::run_on_thread_with_stack(EIGHT_MIB, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    id = std::this_thread::get_id();
  });
  ASSERT_TRUE(status.ok());
  EXPECT_GE(stack, EIGHT_MIB);
  EXPECT_NE(id, std::thread::id());
  EXPECT_NE(id, std::this_thread::get_id());
}

TEST(RunOnThreadWithStack, RefusedSizeIsAnError) {
  bool ran = false;
  const auto status = os::run_on_thread_with_stack(1, [&] { ran = true; });
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().message.empty());
  EXPECT_FALSE(ran);
}

}  // namespace
