// Replacing a table on POSIX, with the checks and facts that one start asks
// once and answers again from the facts in hand: a table found writable
// before it is staged and replaced at the commit, a work file created where
// its user may not write, the owner a replacement is given, and the record
// that stands for the answers. Cases with another user need root and are
// skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PathEntries.h"
#include "platform/posix/PosixKnownAnswers.h"
#include "tests/platform/TestDisk.h"
#include "tests/platform/posix/PosixBaseFixture.h"

namespace o2t {
namespace {

// A child process that runs as the other user, with a file system of its
// own made after it became that user, and takes one step each time the
// test tells it to; each step's code comes back to the test.
class OtherUser {
 public:
  explicit OtherUser(std::vector<std::function<ErrorCode(FileSystem&)>> steps) {
    if (::pipe(go_) != 0 || ::pipe(done_) != 0) return;
    child_ = ::fork();
    if (child_ != 0) return;
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    std::unique_ptr<FileSystem> fs = CreateSystemFileSystem();
    for (const auto& step : steps) {
      char next = 0;
      if (::read(go_[0], &next, 1) != 1) ::_exit(3);
      const ErrorCode code = step(*fs);
      if (::write(done_[1], &code, sizeof code) != sizeof code) ::_exit(4);
    }
    ::_exit(0);
  }
  ~OtherUser() {
    for (const int fd : {go_[0], go_[1], done_[0], done_[1]}) ::close(fd);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // Takes the next step and gives its code (kGone when the child is gone).
  static constexpr ErrorCode kGone = 0xffffffffU;
  ErrorCode Step() {
    const char next = 1;
    ErrorCode code = kGone;
    if (child_ <= 0 || ::write(go_[1], &next, 1) != 1 ||
        ::read(done_[0], &code, sizeof code) != sizeof code) {
      return kGone;
    }
    return code;
  }

 private:
  int go_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t child_ = -1;
};

class PosixReplaceTest : public PosixBaseFixture {
 protected:
  void SetUp() override {
    if (!Root()) GTEST_SKIP() << "needs root";
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);
  }
};

// What is done to the table (0666, root's) before its check and between
// its check and its replacement; false when it could not be done.
using TableChange = std::function<bool(const std::string& table)>;

struct CommitCase {
  const char* name;
  TableChange before;
  TableChange meanwhile;
  ErrorCode replaced;
};

bool Unchanged(const std::string& /*table*/) { return true; }

class WriteCheckAtCommitTest : public PosixReplaceTest,
                               public testing::WithParamInterface<CommitCase> {};

// The other user may write a table of root's; it is checked, then staged,
// then replaced. The answer of the check stands at the commit only while
// nothing that decides it has changed.
TEST_P(WriteCheckAtCommitTest, AnswerStandsOnlyWhileNothingChanged) {
  const CommitCase& c = GetParam();
  Write("T.dat", "old", 0666);
  const std::string table = At("T.dat");
  const std::string staged = At("T.o2t-s");
  ASSERT_TRUE(c.before(table));
  OtherUser user({[&](FileSystem& fs) { return CheckReplaceableByPath(fs, table); },
                  [&](FileSystem& fs) {
                    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                    const bool written = fd >= 0 && ::write(fd, "new", 3) == 3;
                    if (fd >= 0) ::close(fd);
                    if (!written) return kAccessDenied;
                    return ReplaceFileByPath(fs, staged, table, Durability::kDeferred);
                  }});
  ASSERT_EQ(user.Step(), kOk) << "the first check";
  ASSERT_TRUE(c.meanwhile(table));
  EXPECT_EQ(user.Step(), c.replaced);
  EXPECT_EQ(Read("T.dat"), c.replaced == kOk ? "new" : "old");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WriteCheckAtCommitTest,
    testing::Values(
        CommitCase{"Unchanged", Unchanged, Unchanged, kOk},
        CommitCase{"WriteBitsOfOthersTaken", Unchanged,
                   [](const std::string& table) { return ::chmod(table.c_str(), 0644) == 0; },
                   kAccessDenied},
        CommitCase{"GivenToTheUser", Unchanged,
                   [](const std::string& table) {
                     return ::chown(table.c_str(), kOtherUser, kOtherUser) == 0 &&
                            ::chmod(table.c_str(), 0644) == 0;
                   },
                   kOk},
        // The other user's own table: the group's and others' write bits
        // are no write permission for its owner.
        CommitCase{"OwnersWriteBitTaken",
                   [](const std::string& table) {
                     return ::chown(table.c_str(), kOtherUser, kOtherUser) == 0 &&
                            ::chmod(table.c_str(), 0644) == 0;
                   },
                   [](const std::string& table) { return ::chmod(table.c_str(), 0464) == 0; },
                   kAccessDenied}),
    [](const testing::TestParamInfo<CommitCase>& named) { return std::string(named.param.name); });

// A table made immutable after its check: its mode and owner are as they
// were, its change time is not, and it is refused at the commit before the
// staged file is given the table's owner and mode (which would leave a
// staged file of another user's, that no later start may take).
TEST_F(PosixReplaceTest, ImmutableSinceTheCheckIsRefusedBeforeTheStagedFileChanges) {
  Write("T.dat", "old", 0644);
  GiveAway("T.dat");
  Write("T.o2t-s", "new", 0600);
  ASSERT_EQ(CheckReplaceableByPath(*fs_, At("T.dat")), kOk);
  const int fd = ::open(At("T.dat").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  const ErrorCode replaced =
      immutable ? ReplaceFileByPath(*fs_, At("T.o2t-s"), At("T.dat"), Durability::kDeferred) : kOk;
  flags &= ~FS_IMMUTABLE_FL;
  if (immutable) ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  if (!immutable) GTEST_SKIP() << "no immutable files here";
  EXPECT_EQ(replaced, kAccessDenied);
  EXPECT_EQ(Read("T.dat"), "old");
  struct stat staged {};
  ASSERT_EQ(::lstat(At("T.o2t-s").c_str(), &staged), 0);
  EXPECT_EQ(staged.st_uid, 0U);
  EXPECT_EQ(staged.st_mode & 07777, 0600U);
}

// Root's replacement of a table is given the table's owner, group and mode
// whichever of them differ from its own.
TEST_F(PosixReplaceTest, ReplacementTakesTheOwnerOfTheTable) {
  struct Owner {
    uid_t uid;
    gid_t gid;
  };
  for (const Owner owner :
       {Owner{0, 0}, Owner{kOtherUser, kOtherUser}, Owner{0, kOtherUser}, Owner{kOtherUser, 0}}) {
    const std::string table = At("T.dat");
    Write("T.dat", "old", 0640);
    ASSERT_EQ(::chown(table.c_str(), owner.uid, owner.gid), 0);
    Write("T.o2t-s", "new", 0600);
    EXPECT_EQ(ReplaceFileByPath(*fs_, At("T.o2t-s"), table, Durability::kDeferred), kOk);
    struct stat replaced {};
    ASSERT_EQ(::lstat(table.c_str(), &replaced), 0);
    EXPECT_EQ(Read("T.dat"), "new");
    EXPECT_EQ(replaced.st_uid, owner.uid) << owner.uid << ":" << owner.gid;
    EXPECT_EQ(replaced.st_gid, owner.gid) << owner.uid << ":" << owner.gid;
    EXPECT_EQ(replaced.st_mode & 07777, 0640U);
    EXPECT_FALSE(Exists("T.o2t-s"));
  }
}

// A staged table is created under its own name with no check of its
// directory first: where its user may not write, it is refused as before,
// and so is every other kind of replacement there. Nothing is left.
TEST_F(PosixReplaceTest, NothingIsMadeWhereTheUserMayNotWrite) {
  testdisk::MakeDirectory(At("DBF"));
  ASSERT_EQ(::chmod(At("DBF").c_str(), 0755), 0);
  Write("DBF/T.dat", "old", 0666);
  struct Replacement {
    const char* name;
    Durability durability;
  };
  const Replacement replacements[] = {{"T.o2t-s", Durability::kDeferred},
                                      {"T.o2t-j", Durability::kDurable},
                                      {"New.dat", Durability::kDeferred},
                                      {"T.dat", Durability::kDeferred}};
  std::vector<std::function<ErrorCode(FileSystem&)>> steps;
  for (const Replacement& r : replacements) {
    steps.push_back([&, r](FileSystem& fs) {
      std::unique_ptr<OutputFile> out;
      return fs.OpenReplacement(At("DBF/") + r.name, r.durability, out);
    });
  }
  OtherUser user(steps);
  for (const Replacement& r : replacements) EXPECT_EQ(user.Step(), kAccessDenied) << r.name;
  EXPECT_EQ(testdisk::EntryNames(At("DBF/")), std::vector<std::string>{"T.dat"});
}

// The record of a file found writable stands for it only while every fact
// that decides its permission is as it was.
TEST(KnownAnswersTest, WritableOnlyWhileEveryFactIsAsItWas) {
  struct stat found {};
  found.st_dev = 7;
  found.st_ino = 42;
  found.st_mode = S_IFREG | 0664;
  found.st_uid = 1000;
  found.st_gid = 1000;
  found.st_ctim = {1700000000, 500};
  KnownAnswers known;
  EXPECT_FALSE(known.FoundWritable(found)) << "nothing known yet";
  known.RememberWritable(found);
  EXPECT_TRUE(known.FoundWritable(found));
  struct Change {
    const char* name;
    std::function<void(struct stat&)> apply;
  };
  const Change changes[] = {
      {"another file system", [](struct stat& s) { s.st_dev = 8; }},
      {"another file", [](struct stat& s) { s.st_ino = 43; }},
      {"its mode", [](struct stat& s) { s.st_mode = S_IFREG | 0644; }},
      {"its owner", [](struct stat& s) { s.st_uid = 1001; }},
      {"its group", [](struct stat& s) { s.st_gid = 1001; }},
      {"its change time", [](struct stat& s) { s.st_ctim.tv_sec += 1; }},
      {"its change time within a second", [](struct stat& s) { s.st_ctim.tv_nsec += 1; }},
  };
  for (const Change& change : changes) {
    struct stat changed = found;
    change.apply(changed);
    EXPECT_FALSE(known.FoundWritable(changed)) << change.name;
  }
  // Its size and times of writing decide nothing.
  struct stat written = found;
  written.st_size = 1 << 20;
  written.st_mtim = {1700000100, 0};
  EXPECT_TRUE(known.FoundWritable(written));
}

// Whether a file system keeps owners is asked once for each of them.
TEST(KnownAnswersTest, OwnerKeepingAskedOncePerFileSystem) {
  KnownAnswers known;
  std::vector<int> asked;
  const auto ask = [&](int fd) {
    asked.push_back(fd);
    return fd != 4;
  };
  EXPECT_TRUE(known.KeepsOwners(3, 1, ask));
  EXPECT_TRUE(known.KeepsOwners(5, 1, ask));
  EXPECT_FALSE(known.KeepsOwners(4, 2, ask));
  EXPECT_FALSE(known.KeepsOwners(6, 2, ask));
  EXPECT_EQ(asked, (std::vector<int>{3, 4}));
}

}  // namespace
}  // namespace o2t
