// The POSIX file system on a base that other users can write to, beyond
// links: directories swapped after they were found, entries planted at the
// names of the program's work files, hard links, trees too deep for any
// stack or descriptor table, and the hold on a base. Cases with another
// owner need root and are skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PathEntries.h"
#include "tests/platform/TestDisk.h"
#include "tests/platform/posix/PosixBaseFixture.h"

namespace o2t {
namespace {

using PosixSharedBaseTest = PosixBaseFixture;

// DBF and BackUp exchanged after both were found: the exchange is told
// before the commit, and neither tree is removed.
TEST_F(PosixSharedBaseTest, ExchangedDirectoriesAreToldAndNeverRemoved) {
  testdisk::MakeDirectory(At("DBF"));
  testdisk::MakeDirectory(At("BackUp"));
  Write("DBF/t.dat", "table");
  Write("BackUp/old.dat", "old");
  std::unique_ptr<DirectoryLock> lock;
  ASSERT_EQ(fs_->LockDirectory(At("DBF/"), lock), kOk);
  ASSERT_EQ(CheckTreeRemovableByPath(*fs_, At("BackUp")), kOk);
  EXPECT_EQ(fs_->CheckHeldDirectories(), kOk);
  ASSERT_EQ(
      ::renameat2(AT_FDCWD, At("DBF").c_str(), AT_FDCWD, At("BackUp").c_str(), RENAME_EXCHANGE), 0);
  EXPECT_EQ(fs_->CheckHeldDirectories(), kAccessDenied);
  EXPECT_EQ(CheckTreeRemovableByPath(*fs_, At("BackUp")), kAccessDenied);
  EXPECT_EQ(fs_->DeleteDirectoryTree(At("BackUp")), kAccessDenied);
  EXPECT_EQ(Read("BackUp/t.dat"), "table");
  EXPECT_EQ(Read("DBF/old.dat"), "old");
}

// DBF renamed away after the hold, another directory put at its name: the
// directory opened at that path since is the one the hold was taken on, so
// a file created through it lands there, and the start is told before its
// commit.
TEST_F(PosixSharedBaseTest, DirectoryOpenedAfterTheHoldIsTheHeldOne) {
  testdisk::MakeDirectory(At("DBF"));
  Write("DBF/t.dat", "table");
  std::unique_ptr<DirectoryLock> lock;
  ASSERT_EQ(fs_->LockDirectory(At("DBF/"), lock), kOk);
  ASSERT_EQ(::rename(At("DBF").c_str(), At("Away").c_str()), 0);
  testdisk::MakeDirectory(At("DBF"));
  std::unique_ptr<Directory> data;
  ASSERT_EQ(fs_->OpenDirectory(At("DBF/"), data), kOk);
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(data->CreateNew("o2t-0.o2t-new", Durability::kDeferred, out), kOk);
  ASSERT_EQ(out->Write("x", 1), kOk);
  ASSERT_EQ(out->Commit(), kOk);
  EXPECT_EQ(Read("Away/o2t-0.o2t-new"), "x");
  EXPECT_FALSE(Exists("DBF/o2t-0.o2t-new"));
  EXPECT_EQ(fs_->CheckHeldDirectories(), kAccessDenied);
}

// BackUp exchanged with the data directory before it was ever held: it is
// the held data directory itself, and is not removed.
TEST_F(PosixSharedBaseTest, BackUpThatIsTheDataDirectoryIsNeverRemoved) {
  testdisk::MakeDirectory(At("DBF"));
  testdisk::MakeDirectory(At("BackUp"));
  Write("DBF/t.dat", "table");
  std::unique_ptr<DirectoryLock> lock;
  ASSERT_EQ(fs_->LockDirectory(At("DBF/"), lock), kOk);
  ASSERT_EQ(
      ::renameat2(AT_FDCWD, At("DBF").c_str(), AT_FDCWD, At("BackUp").c_str(), RENAME_EXCHANGE), 0);
  EXPECT_EQ(CheckTreeRemovableByPath(*fs_, At("BackUp")), kAccessDenied);
  EXPECT_EQ(fs_->DeleteDirectoryTree(At("BackUp")), kAccessDenied);
  EXPECT_EQ(Read("BackUp/t.dat"), "table");
}

// Whatever stands at a work-file name that this start did not make: only
// the running user's own single-linked file goes, and a new work file
// never takes another's owner or mode.
struct PlantCase {
  const char* what;
  bool needsRoot;
  bool ours;
  void (*plant)(PosixSharedBaseTest&, const std::string& name);
};

class WorkFileNameTest : public PosixSharedBaseTest,
                         public testing::WithParamInterface<PlantCase> {};

TEST_P(WorkFileNameTest, TakenOnlyWhenOurOwn) {
  const PlantCase& c = GetParam();
  if (c.needsRoot && !Root()) GTEST_SKIP() << "needs root";
  const mode_t mask = ::umask(0);
  for (const std::string name : {"o2t-0.o2t-new", "t.dat.o2t~"}) {
    SCOPED_TRACE(name);
    c.plant(*this, name);
    const std::string target = name == "t.dat.o2t~" ? "t.dat" : name;
    std::unique_ptr<OutputFile> out;
    const ErrorCode opened = fs_->OpenReplacement(At(target), Durability::kDurable, out);
    EXPECT_EQ(opened, c.ours ? kOk : kAccessDenied);
    if (opened == kOk) {
      ASSERT_EQ(out->Write("new", 3), kOk);
      ASSERT_EQ(out->Commit(), kOk);
      EXPECT_EQ(Read(target), "new");
      struct stat status {};
      ASSERT_EQ(::lstat(At(target).c_str(), &status), 0);
      EXPECT_EQ(status.st_uid, ::geteuid());
      // A staged file stays private until the table takes its place.
      if (target != "t.dat") {
        EXPECT_EQ(Mode(target), 0600u);
      }
    } else {
      EXPECT_EQ(Read(name), "planted");
      EXPECT_FALSE(fs_->DeleteFile(At(name)));
      EXPECT_TRUE(Exists(name));
    }
    ::unlink(At(name).c_str());
    ::unlink(At("t.dat").c_str());
    ::unlink(At("second").c_str());
  }
  ::umask(mask);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, WorkFileNameTest,
    testing::Values(PlantCase{"OwnLeftover", false, true,
                              [](PosixSharedBaseTest& f, const std::string& name) {
                                f.Write(name, "planted", 0666);
                              }},
                    PlantCase{"OthersFile", true, false,
                              [](PosixSharedBaseTest& f, const std::string& name) {
                                f.Write(name, "planted", 0666);
                                ASSERT_EQ(::lchown(f.At(name).c_str(), kOtherUser, kOtherUser), 0);
                              }},
                    PlantCase{"SecondLinkOfOwnFile", false, false,
                              [](PosixSharedBaseTest& f, const std::string& name) {
                                f.Write("second", "planted", 0644);
                                ASSERT_EQ(::link(f.At("second").c_str(), f.At(name).c_str()), 0);
                              }}),
    [](const testing::TestParamInfo<PlantCase>& named) { return std::string(named.param.what); });

// The staged file and the journal are readable by their owner alone until
// the table takes the staged file's place, whatever the umask.
TEST_F(PosixSharedBaseTest, WorkFilesArePrivateWhenComplete) {
  const mode_t mask = ::umask(0);
  for (const std::string name : {"o2t-3.o2t-new", "o2t-commit.o2t-journal"}) {
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(fs_->OpenReplacement(At(name), Durability::kDurable, out), kOk);
    ASSERT_EQ(out->Write("x", 1), kOk);
    ASSERT_EQ(out->Commit(), kOk);
    EXPECT_EQ(Mode(name), 0600u) << name;
  }
  ::umask(mask);
  Write("t.dat", "table", 0644);
  ASSERT_EQ(ReplaceFileByPath(*fs_, At("o2t-3.o2t-new"), At("t.dat"), Durability::kDurable), kOk);
  EXPECT_EQ(Mode("t.dat"), 0644u);
}

// A table with a second name, in a directory others may write or in one
// only the running user writes.
class HardLinkRuleTest : public PosixSharedBaseTest, public testing::WithParamInterface<mode_t> {};

TEST_P(HardLinkRuleTest, NeitherReadNorWrittenWhereOthersWrite) {
  const mode_t directoryMode = GetParam();
  const bool shared = (directoryMode & 022) != 0;
  testdisk::MakeDirectory(At("DBF"));
  ASSERT_EQ(::chmod(At("DBF").c_str(), directoryMode), 0);
  Write("root-file", "outside");
  ASSERT_EQ(::link(At("root-file").c_str(), At("DBF/t.dat").c_str()), 0);
  const ErrorCode expected = shared ? kAccessDenied : kOk;

  std::unique_ptr<InputFile> input;
  EXPECT_EQ(fs_->OpenInput(At("DBF/t.dat"), input), expected);
  EXPECT_EQ(CheckReplaceableByPath(*fs_, At("DBF/t.dat")), expected);
  Write("DBF/o2t-0.o2t-new", "converted", 0600);
  EXPECT_EQ(ReplaceFileByPath(*fs_, At("DBF/o2t-0.o2t-new"), At("DBF/t.dat"), Durability::kDurable),
            expected);
  // Where it is written, it is written as the one file it is.
  EXPECT_EQ(Read("root-file"), shared ? "outside" : "converted");
  EXPECT_EQ(Read("DBF/t.dat"), Read("root-file"));
}

INSTANTIATE_TEST_SUITE_P(DirectoryModes, HardLinkRuleTest, testing::Values(0755, 0775, 0777, 01777),
                         [](const testing::TestParamInfo<mode_t>& named) {
                           char text[16];
                           snprintf(text, sizeof text, "Mode%o", named.param);
                           return std::string(text);
                         });

// Far deeper than there are descriptors to spare: checked and removed all
// the same.
TEST_F(PosixSharedBaseTest, DeepTreeNeedsFewDescriptors) {
  constexpr int kLevels = 3000;
  testdisk::MakeDirectory(At("BackUp"));
  int fd = ::open(At("BackUp").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < kLevels; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int inner = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(inner, 0);
    fd = inner;
  }
  ::close(::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644));
  ::close(fd);
  struct rlimit kept {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
  struct rlimit few = kept;
  few.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const ErrorCode checked = CheckTreeRemovableByPath(*fs_, At("BackUp"));
  const ErrorCode removed = fs_->DeleteDirectoryTree(At("BackUp"));
  ::setrlimit(RLIMIT_NOFILE, &kept);
  EXPECT_EQ(checked, kOk);
  EXPECT_EQ(removed, kOk);
  EXPECT_FALSE(Exists("BackUp"));
}

// The hold on a base, taken twice: the second is refused however it is
// timed, and free again once the first goes.
TEST_F(PosixSharedBaseTest, HoldIsTakenOnce) {
  testdisk::MakeDirectory(At("DBF"));
  std::unique_ptr<FileSystem> second = CreateSystemFileSystem();
  std::unique_ptr<DirectoryLock> first;
  ASSERT_EQ(fs_->LockDirectory(At("DBF/"), first), kOk);
  std::unique_ptr<DirectoryLock> again;
  EXPECT_EQ(second->LockDirectory(At("DBF/"), again), kSharingViolation);
  first.reset();
  EXPECT_EQ(second->LockDirectory(At("DBF/"), again), kOk);
}

// A user who may only read the data directory takes its flock: that holds
// off no start, and two starts still exclude each other meanwhile.
TEST_F(PosixSharedBaseTest, ReaderCannotHoldOffAStart) {
  if (!Root()) GTEST_SKIP() << "needs root";
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  testdisk::MakeDirectory(At("DBF"));
  ASSERT_EQ(::chmod(At("DBF").c_str(), 0755), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    const int fd = ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0
                       ? ::open(At("DBF").c_str(), O_RDONLY | O_DIRECTORY)
                       : -1;
    const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(held, '1') << "the other user could not take the flock";
  std::unique_ptr<DirectoryLock> first;
  EXPECT_EQ(fs_->LockDirectory(At("DBF/"), first), kOk);
  std::unique_ptr<FileSystem> second = CreateSystemFileSystem();
  std::unique_ptr<DirectoryLock> again;
  EXPECT_EQ(second->LockDirectory(At("DBF/"), again), kSharingViolation);
  first.reset();
  EXPECT_EQ(second->LockDirectory(At("DBF/"), again), kOk);
  again.reset();
  ::kill(reader, SIGKILL);
  ::waitpid(reader, nullptr, 0);
  // Nothing is left of the hold once the last start is done.
  EXPECT_EQ(testdisk::EntryNames(At("DBF/")), std::vector<std::string>{});
}

}  // namespace
}  // namespace o2t
