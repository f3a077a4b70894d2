// Which start arguments turn safe mode on and which are deep links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/lib/lifecycle.hpp"
#include "src/lib/safe_mode.hpp"

namespace tavo {
namespace {

TEST(StartArgs, SafeModeArgument) {
  struct Case {
    std::vector<std::string> args;
    bool safe;
  } cases[] = {
      {{"tavo"}, false},
      {{"tavo", "--safe-mode"}, true},
      {{"tavo", "--hidden", "--recovery"}, true},
      {{"--safe-mode"}, true},  // the program path counts too
      {{"tavo", "--safe-mode=1", "--safe-modes", "--Safe-Mode", "--RECOVERY", " --recovery", "-safe-mode"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SAFE_MODE.store(false);
    EXPECT_EQ(has_safe_mode_arg(c.args), c.safe);
    EXPECT_EQ(SAFE_MODE.load(), c.safe);
  }
  // Never cleared by a later look without the argument.
  SAFE_MODE.store(true);
  EXPECT_FALSE(has_safe_mode_arg({"tavo"}));
  EXPECT_TRUE(SAFE_MODE.load());
}

TEST(StartArgs, DeepLinkArguments) {
  EXPECT_THAT(deep_link_args({"tavo://chat?id=9", "tavo:", "TAVO://chat?id=1", "Tavo://x", "tavo", " tavo://x",
                              "tavo://project?id=2", "--hidden"}),
              ::testing::ElementsAre("tavo:", "tavo://project?id=2"));
  EXPECT_THAT(deep_link_args({}), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tavo
