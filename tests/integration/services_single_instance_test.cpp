// The single-instance channel in one process (each claim has its own lock
// descriptor, so two claims behave like two processes): hand-over, refusal of
// foreign and malformed peers, a stale socket, an owner that does not answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/window-shell/services/single_instance.hpp"
#include "tests/integration/services_support.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using services_test::TempHome;
using shell::SecondStart;
using shell::SingleInstance;

// Collects what the owner receives; waits are bounded.
class Inbox {
 public:
  // A claim in the test's thread blocks until its start is answered, so the receiver runs on
  // another thread; the mutex guards the list between the two.
  SingleInstance::Receiver receiver() {
    return [this](SecondStart start) {
      std::lock_guard lock(mutex_);
      starts_.push_back(std::move(start));
      arrived_.notify_all();
      return shell::Reception::Taken;
    };
  }
  // The predicate is checked before sleeping, so starts that came earlier count too. The count is
  // the total since the Inbox was made, not the number of new arrivals; false means five seconds
  // passed without reaching it.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return starts_.size() >= count; });
  }
  // Returns a copy, so that callers can look through it without the lock while more starts arrive.
  std::vector<SecondStart> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<SecondStart> starts_;
};

class SingleInstanceChannel : public TempHome {
 protected:
  shell::SingleInstanceOptions options() const {
    shell::SingleInstanceOptions o;
    o.identifier = "org.example.app";
    o.handover_timeout = std::chrono::milliseconds(2000);
    o.read_timeout = std::chrono::milliseconds(300);
    return o;
  }
  // TempHome sets XDG_RUNTIME_DIR to root_/run; the channel's folder is named after the identifier
  // in options().
  std::filesystem::path folder() const { return root_ / "run" / "org.example.app"; }
  std::filesystem::path socket_path() const { return folder() / "instance.sock"; }

  // Gives the owner when the channel was free, or a non-primary object when the start was handed
  // to a living owner. A failed claim is recorded as a test failure and returns null, and since
  // that does not end the test, callers assert the pointer before using it. Tests that expect an
  // error call SingleInstance::claim() directly.
  std::unique_ptr<SingleInstance> claim(const SecondStart& self = {{"/bin/app"}, "/"}) {
    auto claimed = SingleInstance::claim(options(), self);
    if (!claimed) ADD_FAILURE() << claimed.error().message;
    return claimed ? std::move(*claimed) : nullptr;
  }

  bool raw_send(const std::string& bytes) const { return services_test::raw_send(socket_path(), bytes); }
};

using services_test::frame;

TEST_F(SingleInstanceChannel, ASecondStartHandsItsArgumentsAndFolderToTheOwner) {
  auto owner = claim();
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->is_primary());
  Inbox inbox;
  owner->listen(inbox.receiver());

  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions: only the owning user may enter
  // the folder or connect to the socket.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const SecondStart second{{"/opt/my app/app", "tavo://chat/1", "–dash ünï ’"}, "/home/me/a folder"};
  // The hand-over happens inside claim(): by the time it returns, the owner has already answered.
  auto other = claim(second);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->is_primary());
  ASSERT_TRUE(inbox.wait_for(1));
  const auto got = inbox.starts().at(0);
  EXPECT_EQ(got.args, second.args);
  EXPECT_EQ(got.working_dir, second.working_dir);

  // The owner keeps serving.
  ASSERT_TRUE(claim({{"/bin/app", "--again"}, "/tmp"}));
  // The inbox is never emptied, so the second start is awaited as a total of two.
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_THAT(inbox.starts().at(1).args, ElementsAre("/bin/app", "--again"));
}

TEST_F(SingleInstanceChannel, MalformedAndOversizedMessagesAreRefusedAndTheOwnerCarriesOn) {
  auto owner = claim();
  ASSERT_TRUE(owner);
  Inbox inbox;
  owner->listen(inbox.receiver());
  // Read as big-endian, the four bytes are 0x00100001 = 1048577. They are listed as single chars
  // because a string literal would end at the first zero byte.
  const std::string oversized_header{char(0x00), char(0x10), char(0x00), char(0x01)};  // 1 MiB + 1
  struct Case {
    const char* name;
    // A std::string and not a C string, because the framed messages contain zero bytes. The
    // "length but no body" case keeps 10 bytes: the 4-byte header announcing 24, and only 6 of
    // those 24.
    std::string bytes;
  } cases[] = {
      {"oversized", oversized_header + std::string(4096, 'x')},
      {"length but no body", frame(R"({"args":["a"],"cwd":"/"})").substr(0, 10)},
      {"short header", std::string("\0\0", 2)},
      {"not JSON", frame("hello")},
      {"array", frame(R"(["a"])")},
      {"args not texts", frame(R"({"args":[1],"cwd":"/"})")},
      {"no args", frame(R"({"args":[],"cwd":"/"})")},
      {"cwd missing", frame(R"({"args":["a"]})")},
      {"extra key", frame(R"({"args":["a"],"cwd":"/","run":"rm"})")},
      {"invalid UTF-8", frame("{\"args\":[\"\xff\"],\"cwd\":\"/\"}")},
      {"NUL then garbage", frame(std::string(R"({"args":["a"],"cwd":"/"})") + '\0' + "garbage")},
  };
  ::testing::internal::CaptureStderr();
  // All cases go to the same listener one after another, so a refusal that stopped it would make
  // the valid message after the loop fail.
  for (const auto& c : cases) EXPECT_FALSE(raw_send(c.bytes)) << c.name;
  EXPECT_TRUE(raw_send(frame(R"({"args":["ok"],"cwd":"/"})")));
  ASSERT_TRUE(inbox.wait_for(1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Only 4096 bytes of body were sent, so the size in the log comes from the header's announcement
  // and not from what was received.
  EXPECT_THAT(log, HasSubstr("refused a message of 1048577 bytes"));
  EXPECT_THAT(inbox.starts().at(0).args, ElementsAre("ok"));
  EXPECT_EQ(inbox.starts().size(), 1u);
}

TEST_F(SingleInstanceChannel, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto owner = claim();
  ASSERT_TRUE(owner);
  Inbox inbox;
  owner->listen(inbox.receiver());
  // Must follow claim() and listen(), since it changes the mode of a socket file that has to
  // exist. Without it the 0700 folders would keep the other user out before the owner could refuse
  // anything.
  services_test::open_to_everyone(root_, socket_path());

  ::testing::internal::CaptureStderr();
  // The child leaves through _exit(), so neither the fixture's teardown nor the owner's destructor
  // runs a second time in the copied process.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is changed, the process no longer has the right to
    // change its group.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    ::_exit(raw_send(frame(R"({"args":["/bin/app","--evil"],"cwd":"/"})")) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: accepted, 3: could not change user";
  // A same-user start afterwards is the only one delivered.
  ASSERT_TRUE(claim({{"/bin/app", "--mine"}, "/"}));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("refused a connection from user 65534"));
  ASSERT_EQ(inbox.starts().size(), 1u);
  EXPECT_THAT(inbox.starts()[0].args, ElementsAre("/bin/app", "--mine"));
}

TEST_F(SingleInstanceChannel, AStaleSocketOfACrashedOwnerIsTakenOver) {
  // What a crashed owner leaves: a bound socket file with nobody listening
  // and no lock held.
  std::filesystem::create_directories(folder());
  ::chmod(folder().c_str(), 0700);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path().c_str());
  // bind() creates the socket file and closing the descriptor does not remove it, which is what
  // leaves the stale file behind.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(socket_path()));

  auto owner = claim();
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner->is_primary());
  Inbox inbox;
  owner->listen(inbox.receiver());
  ASSERT_TRUE(claim({{"/bin/app", "--second"}, "/"}));
  ASSERT_TRUE(inbox.wait_for(1));
}

TEST_F(SingleInstanceChannel, AStartThatIsNotTakenWaitsAndThenOwnsTheChannel) {
  // Longer than the hand-over time: an owner that is alive but takes no
  // starts (it is ending) is waited for.
  const auto ending = std::chrono::milliseconds(2200);
  struct Case {
    const char* name;
    bool listening;  // refuses each start, or stopped listening
  } cases[] = {{"refused by the receiver", true}, {"no longer listening", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = claim();
    ASSERT_TRUE(owner);
    std::atomic<int> offered{0};
    // Counts the offers from the listener's thread, hence the atomic. Declined means "not now":
    // the second start goes on waiting instead of failing.
    owner->listen([&](SecondStart) {
      ++offered;
      return shell::Reception::Declined;
    });
    // The channel stays owned after this; only release() below lets the waiting start have it.
    if (!c.listening) owner->stop_listening();
    // claim() blocks until the channel is free, so it needs its own thread while this one watches
    // it and then releases the owner.
    auto next = std::async(std::launch::async, [&] { return claim({{"/bin/app", "--late"}, "/"}); });
    EXPECT_EQ(next.wait_for(ending), std::future_status::timeout) << "ended although nobody took it";
    owner->release();
    auto mine = next.get();
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine->is_primary());
    // Only whether an offer was made is checked, not how many: at least one when the receiver
    // declines, none once listening has stopped.
    EXPECT_EQ(offered > 0, c.listening);
  }
}

// An owner whose queue is full says so: the start fails at once with that
// reason instead of waiting out the hand-over time.
TEST_F(SingleInstanceChannel, AStartTheOwnerCannotQueueFailsAtOnceAndSaysWhy) {
  auto owner = claim();
  ASSERT_TRUE(owner);
  owner->listen([](SecondStart) { return shell::Reception::Full; });
  const auto began = std::chrono::steady_clock::now();
  // Calls the class directly because the fixture's claim() would record this expected error as a
  // test failure.
  auto second = SingleInstance::claim(options(), {{"/bin/app", "--more"}, "/"});
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message, HasSubstr("too many starts waiting"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, options().handover_timeout);
}

// A sender that stopped waiting before the owner read its message has
// reported failure: the owner must not take it all the same.
TEST_F(SingleInstanceChannel, AStartWhoseSenderGaveUpIsNotTaken) {
  // The order in time: "slow" is read at about 0 ms and holds the listener until about 500 ms; at
  // about 100 ms the second peer writes its message and closes; when the listener gets to it, the
  // sender is gone and the message must be dropped.
  auto owner = claim();
  ASSERT_TRUE(owner);
  Inbox inbox;
  auto take = inbox.receiver();
  owner->listen([&](SecondStart start) {
    // The listener is busy with this one while the next sender gives up.
    if (start.args.at(0) == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return take(std::move(start));
  });
  // raw_send() waits for the owner's answer, which comes only after the receiver's sleep, so it
  // runs on a thread of its own.
  auto slow = std::async(std::launch::async, [&] { return raw_send(frame(R"({"args":["slow"],"cwd":"/"})")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it is being read by now
  services_test::raw_send_and_leave(socket_path(), frame(R"({"args":["gave up"],"cwd":"/"})"));
  EXPECT_TRUE(slow.get());
  // This start queues behind the abandoned message, so once it has been delivered the fate of that
  // message is settled too.
  ASSERT_TRUE(claim({{"/bin/app", "--after"}, "/"}));
  ASSERT_TRUE(inbox.wait_for(2));
  std::vector<std::string> firsts;
  for (const auto& s : inbox.starts()) firsts.push_back(s.args.at(0));
  // Had the abandoned message been taken, "gave up" would stand between these two.
  EXPECT_THAT(firsts, ElementsAre("slow", "/bin/app"));
}

TEST_F(SingleInstanceChannel, ReleasingHandsTheChannelToTheNextStart) {
  auto owner = claim();
  ASSERT_TRUE(owner);
  owner->listen([](SecondStart) { return shell::Reception::Taken; });
  // The owner object is still alive here: release() alone must remove the socket and free the
  // channel, without waiting for the destructor.
  owner->release();
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  auto next = claim();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->is_primary());
}

TEST_F(SingleInstanceChannel, AnOwnerThatNeverAnswersFailsTheSecondStartInTime) {
  // Differs from an owner that declines or has stopped listening: those are waited for beyond the
  // hand-over time, while this silent one makes the second start fail when the time is up.
  auto owner = claim();  // owns the channel but never listens
  auto o = options();
  o.handover_timeout = std::chrono::milliseconds(200);
  const auto started = std::chrono::steady_clock::now();
  auto second = SingleInstance::claim(o, {{"/bin/app"}, "/"});
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message, HasSubstr("did not answer within 200 ms"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));  // bounded, not a measurement
}

TEST_F(SingleInstanceChannel, AFolderOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  std::filesystem::create_directories(folder());
  // Root could use the folder whatever its permissions, so the claim can fail only through a check
  // of who owns it.
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  auto claimed = SingleInstance::claim(options(), {{"/bin/app"}, "/"});
  ASSERT_FALSE(claimed);
  EXPECT_THAT(claimed.error().message, HasSubstr("owned by another user"));
}

}  // namespace
