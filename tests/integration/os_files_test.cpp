// Files on a real file system: atomic replacement, its failure paths, and a
// writer killed in the middle of its work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <random>

#include "platform/os/environment.hpp"
#include "platform/os/file_io.hpp"
#include "platform/os/files.hpp"
#include "platform/os/sha256.hpp"
#include "platform/os/held_file.hpp"
#include "platform/os/process.hpp"

namespace fs = std::filesystem;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Program that the killed-writer test starts. Child::start demands a full path, so the macro has
// to expand to one.
const fs::path ATOMIC_WRITER = OS_ATOMIC_WRITER_PATH;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name go into the path, so test processes running side by side
    // do not share a folder.
    dir_ = fs::temp_directory_path() /
           ("os-files-" + std::to_string(os::current_pid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run that was cut short may have left the same name behind, so the folder is
    // emptied before use.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order; sorting lets the tests compare against a
    // fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(Files, WriteCreatesParentsAndReplaces) {
  const auto file = dir_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(os::write_file_atomic(file, "first"));
  EXPECT_EQ(*os::read_file(file), "first");
  // The length is spelled out: 4 bytes of "with", 1 zero byte and 3 of "nul" make 8. Built without
  // it, the string would end at the zero byte and hold just "with".
  ASSERT_TRUE(os::write_file_atomic(file, std::string("with\0nul", 8)));
  EXPECT_EQ(*os::read_file(file), std::string("with\0nul", 8));
  ASSERT_TRUE(os::write_file_atomic(file, ""));
  EXPECT_EQ(*os::read_file(file), "");
  EXPECT_THAT(names(file.parent_path()), ElementsAre("settings.json"));  // no temporary left
  EXPECT_TRUE(os::is_regular_file(file));
  EXPECT_FALSE(os::is_regular_file(file.parent_path()));
  EXPECT_FALSE(os::is_regular_file(dir_ / "missing"));
}

#ifndef _WIN32
TEST_F(Files, ReplacingKeepsThePermissions) {
  const auto file = dir_ / "private";
  ASSERT_TRUE(os::write_file_atomic(file, "secret"));
  ::chmod(file.c_str(), 0600);
  // A replacement that swaps in a fresh file brings that file's own mode along, so the write has
  // to carry the old mode over. Without that, a file its owner had closed to others could become
  // readable again.
  ASSERT_TRUE(os::write_file_atomic(file, "new secret"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST_F(Files, FailuresCarryTheSystemsTextAndLeaveNothingBehind) {
#ifdef _WIN32
  // Windows words its messages in the system's language, so the expected text is looked up by code
  // and not written out.
  const std::string not_a_folder = os::error_text(ERROR_DIRECTORY);
  const std::string is_a_folder = os::error_text(ERROR_ACCESS_DENIED);
  const std::string not_found = os::error_text(ERROR_FILE_NOT_FOUND);
#else
  // The numbers are Linux's errno values for ENOTDIR, EISDIR and ENOENT.
  const std::string not_a_folder = "Not a directory (os error 20)";
  const std::string is_a_folder = "Is a directory (os error 21)";
  const std::string not_found = "No such file or directory (os error 2)";
#endif
  ASSERT_TRUE(os::write_file_atomic(dir_ / "plain", "x"));
  ASSERT_TRUE(os::create_directories(dir_ / "folder"));

  // "plain" is a regular file, so it cannot serve as the parent folder of "child".
  auto under_file = os::write_file_atomic(dir_ / "plain" / "child", "x");
  ASSERT_FALSE(under_file.ok());
  EXPECT_THAT(under_file.error().message, HasSubstr(not_a_folder));

  // The rename onto a folder fails after the temporary was written.
  auto onto_folder = os::write_file_atomic(dir_ / "folder", "x");
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_THAT(onto_folder.error().message, HasSubstr(is_a_folder));
  // Just the two entries made above remain, so the failed rename also cleaned up its temporary.
  EXPECT_THAT(names(dir_), ElementsAre("folder", "plain"));

  auto missing = os::read_file(dir_ / "missing");
  ASSERT_FALSE(missing.ok());
  // The whole message is compared here, which fixes its form as path, colon, space, system text:
  // for /tmp/t/missing on Linux, "/tmp/t/missing: No such file or directory (os error 2)".
  EXPECT_EQ(missing.error().message, (dir_ / "missing").string() + ": " + not_found);

  // Linux lets a folder be opened for reading and fails at the read itself, so checking the open
  // alone would miss this case.
  auto folder_read = os::read_file(dir_ / "folder");
  ASSERT_FALSE(folder_read.ok());
  EXPECT_THAT(folder_read.error().message, HasSubstr(is_a_folder));

  auto dirs = os::create_directories(dir_ / "plain" / "sub");
  ASSERT_FALSE(dirs.ok());
  EXPECT_THAT(dirs.error().message, HasSubstr(not_a_folder));
}

TEST_F(Files, Remove) {
  ASSERT_TRUE(os::write_file_atomic(dir_ / "f", "x"));
  EXPECT_TRUE(os::remove_file(dir_ / "f"));
  EXPECT_FALSE(fs::exists(dir_ / "f"));
  EXPECT_TRUE(os::remove_file(dir_ / "f"));  // already gone
  ASSERT_TRUE(os::create_directories(dir_ / "d"));
  // An empty folder is refused as well, unlike with std::filesystem::remove, which would delete
  // it.
  EXPECT_FALSE(os::remove_file(dir_ / "d"));
}

TEST_F(Files, FreeDiskSpace) {
  auto free = os::free_disk_space(dir_);
  ASSERT_TRUE(free.ok());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(os::free_disk_space(dir_ / "missing").ok());
}

TEST_F(Files, AtomicWriteSurvivesAKilledWriter) {
  // A large content makes each write take longer, which gives the kill a better chance to land
  // inside one.
  constexpr std::size_t SIZE = 512 * 1024;
  const auto file = dir_ / "state";
  const std::string initial(SIZE, 'i');
  ASSERT_TRUE(os::write_file_atomic(file, initial));

  // The fixed seed repeats the same sequence of write counts from run to run; the exact moment of
  // each kill still varies.
  std::mt19937 pick(12345);
  std::size_t torn = 0, changed = 0;
  for (int round = 0; round < 25; ++round) {
    os::ProcessOptions options;
    options.program = ATOMIC_WRITER;
    options.args = {file.string(), std::to_string(SIZE)};
    auto writer = os::Child::start(options);
    ASSERT_TRUE(writer) << writer.error().message;
    // Let it finish a few writes so that the kill lands in a later one.
    auto out = writer->take_stdout();
    // With 0 the kill may come before the first write is done. The file then keeps its previous
    // content, which counts as whole.
    const int writes = std::uniform_int_distribution<int>(0, 3)(pick);
    for (int i = 0; i < writes; ++i) ASSERT_EQ(out->read_line(), "wrote");
    // The wait matters as much as the kill: the file is read next, and the writer must no longer
    // be able to touch it.
    writer->kill_and_wait();

    auto content = os::read_file(file);
    // The read itself must succeed after each kill, so there may be no moment at which the old
    // file is gone and the new one is not yet in place.
    ASSERT_TRUE(content) << content.error().message;
    // Whole means all 'i', all 'a' or all 'b' at full length. A shorter file or a mix of letters
    // counts as torn.
    const bool whole = *content == initial || *content == std::string(SIZE, 'a') ||
                       *content == std::string(SIZE, 'b');
    if (!whole) ++torn;
    // The file is not reset between rounds, so once a write has landed, later rounds count as
    // changed even if their own writer finished nothing.
    if (*content != initial) ++changed;
  }
  EXPECT_EQ(torn, 0u);
  EXPECT_GT(changed, 0u);  // the writer did get its work done in between
}

#ifndef _WIN32  // the wine these run under makes no links
TEST_F(Files, RemoveAllRemovesLinksAndNotWhatTheyPointTo) {
  // Both links made below point at this folder. A removal that walked through either of them would
  // delete "keep".
  const auto outside = dir_ / "outside";
  fs::create_directories(outside / "deep");
  ASSERT_TRUE(os::write_file_atomic(outside / "deep" / "keep", "mine"));
  const auto tree = dir_ / "tree";
  fs::create_directories(tree / "a" / "b");
  ASSERT_TRUE(os::write_file_atomic(tree / "a" / "b" / "f", "x"));
  ASSERT_TRUE(os::write_file_atomic(tree / "top", "x"));
  fs::create_directory_symlink(outside, tree / "a" / "link-inside");
  fs::create_directory_symlink(outside, dir_ / "link-itself");

  ASSERT_TRUE(os::remove_all(tree));
  ASSERT_TRUE(os::remove_all(dir_ / "link-itself"));
  // symlink_status looks at the link itself. A plain exists() follows it, and would report a link
  // with a lost target as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link-itself")));
  EXPECT_EQ(os::read_file(outside / "deep" / "keep").value(), "mine");
  // A path that does not exist counts as removed.
  EXPECT_TRUE(os::remove_all(dir_ / "never-there"));
}

TEST_F(Files, ANewFolderMustBeNew) {
  const auto folder = dir_ / "new";
  ASSERT_TRUE(os::make_new_directory(folder));
  auto again = os::make_new_directory(folder);
  ASSERT_FALSE(again);
  // The code lets a caller tell "already there" from other failures.
  EXPECT_EQ(again.error().code, EEXIST);
  fs::create_directory_symlink(dir_, dir_ / "link");
  // The link leads to an existing folder, and its name is taken all the same: it does not pass for
  // a new one.
  EXPECT_FALSE(os::make_new_directory(dir_ / "link"));
}

TEST_F(Files, AHeldFileReadsFromItsStartEachTime) {
  const auto file = dir_ / "held";
  ASSERT_TRUE(os::write_whole_file(file, "checked bytes"));
  auto held = os::HeldFile::open(file);
  ASSERT_TRUE(held);
  const std::string fingerprint = os::sha256_hex("checked bytes");
  EXPECT_EQ(held->sha256_hex().value(), fingerprint);
  // The second call would give the hash of no bytes at all if it went on from where the first
  // stopped reading.
  EXPECT_EQ(held->sha256_hex().value(), fingerprint);
  EXPECT_EQ(held->path(), file);
  held->release();
  EXPECT_FALSE(held->held());
  // After release() the record can still be asked, but it answers with an error instead of a hash.
  EXPECT_FALSE(held->sha256_hex());
  fs::create_symlink(file, dir_ / "link");
  EXPECT_FALSE(os::HeldFile::open(dir_ / "link"));  // a link is not what was written
}
#endif

}  // namespace

TEST_F(Files, HeldFileComparesWhatItHolds) {
  const fs::path file = dir_ / "held";
  ASSERT_TRUE(os::write_file_atomic(file, "verified bytes"));
  auto held = os::HeldFile::open(file);
  ASSERT_TRUE(held) << held.error().message;
  struct Case { const char* bytes; bool same; };
  // The text held is 14 bytes long. The cases around it are 13 bytes, 15 bytes, and 14 with a
  // different last byte, so neither a matching prefix nor a matching length is enough.
  for (const auto& c : {Case{"verified bytes", true}, Case{"verified byte", false}, Case{"verified bytes!", false},
                        Case{"verified bytez", false}, Case{"", false}}) {
    // Two answers are nested here: the outer one says whether the file could be read, the inner
    // one whether the bytes agree. A mismatch is not an error.
    auto same = held->has_content(c.bytes);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(*same, c.same) << c.bytes;
  }
  // Compared twice through the same handle: the read starts at the beginning.
  EXPECT_TRUE(held->has_content("verified bytes").value());

  EXPECT_FALSE(os::HeldFile::open(dir_ / "missing"));
  EXPECT_FALSE(os::HeldFile::open(dir_));
#ifdef _WIN32
  // Nobody writes, renames or deletes it while it is held.
  HANDLE w = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  // This open shares reading, writing and deleting, so its refusal comes from the sharing that the
  // held handle allows.
  EXPECT_EQ(w, INVALID_HANDLE_VALUE);
  if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
  EXPECT_FALSE(::MoveFileW(file.c_str(), (dir_ / "moved").c_str()));
  EXPECT_FALSE(::DeleteFileW(file.c_str()));
#else
  // A link is not followed.
  fs::create_symlink(file, dir_ / "link");
  EXPECT_FALSE(os::HeldFile::open(dir_ / "link"));
#endif
}
