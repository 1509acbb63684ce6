// The POSIX file system on a base that other users can write to: which
// links it follows, what it creates and how, which work files it trusts,
// and that special files never hold it up. Cases with another owner need
// root (to give entries to the unprivileged uid 65534) and are skipped
// otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/PathEntries.h"
#include "tests/platform/TestDisk.h"
#include "tests/platform/posix/PosixBaseFixture.h"

namespace o2t {
namespace {

using PosixLinkRuleTest = PosixBaseFixture;

// Each case plants a link (and what it names) as owner `linkOwner` /
// `targetOwner` (0: the running user), and says whether it is followed.
struct LinkCase {
  const char* what;
  bool linkOfOther;
  bool targetOfOther;
  bool followed;
};

class LinkOwnerTest : public PosixLinkRuleTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkOwnerTest, FileLinkFollowedOnlyByTheOwnerRule) {
  const LinkCase& c = GetParam();
  if ((c.linkOfOther || c.targetOfOther) && !Root()) GTEST_SKIP() << "needs root";
  testdisk::MakeDirectory(At("outside"));
  Write("outside/secret", "secret bytes", 0600);
  testdisk::MakeDirectory(At("DBF"));
  Link(At("outside/secret"), "DBF/evil.dat");
  if (c.targetOfOther) GiveAway("outside/secret");
  if (c.linkOfOther) GiveAway("DBF/evil.dat");
  const ErrorCode expected = c.followed ? kOk : kAccessDenied;

  std::unique_ptr<InputFile> input;
  EXPECT_EQ(fs_->OpenInput(At("DBF/evil.dat"), input), expected);
  FileFacts facts;
  EXPECT_EQ(fs_->InspectFile(At("DBF/evil.dat"), facts), expected);
  EXPECT_EQ(CheckReplaceableByPath(*fs_, At("DBF/evil.dat")), expected);
  // The same through the held data directory, under another spelling too.
  std::unique_ptr<Directory> dataDir;
  ASSERT_EQ(fs_->OpenDirectory(At("DBF"), dataDir), kOk);
  EXPECT_EQ(dataDir->OpenFollowed("evil.dat", input), expected);
  EXPECT_EQ(dataDir->InspectFollowed("EVIL.dat", facts), expected);
  FileIdentity identity;
  EXPECT_EQ(dataDir->IdentifyFollowed("Evil.dat", identity), expected);
  // The write-back through the link that keeps the target the same file.
  Write("DBF/o2t-0.o2t-staged", "converted", 0600);
  EXPECT_EQ(
      ReplaceFileByPath(*fs_, At("DBF/o2t-0.o2t-staged"), At("DBF/evil.dat"), Durability::kDurable),
      expected);
  EXPECT_EQ(Read("outside/secret"), c.followed ? "converted" : "secret bytes");
  EXPECT_EQ(Mode("outside/secret"), 0600u);
}

TEST_P(LinkOwnerTest, DirectoryLinkFollowedOnlyByTheOwnerRule) {
  const LinkCase& c = GetParam();
  if ((c.linkOfOther || c.targetOfOther) && !Root()) GTEST_SKIP() << "needs root";
  testdisk::MakeDirectory(At("outside"));
  Write("outside/t.dat", "table");
  Link(At("outside"), "DBF");
  if (c.targetOfOther) GiveAway("outside");
  if (c.linkOfOther) GiveAway("DBF");

  EXPECT_EQ(fs_->DirectoryExists(At("DBF/")), c.followed);
  std::vector<DirectoryEntry> entries;
  EXPECT_EQ(fs_->ListDirectory(At("DBF/"), ".dat", entries), c.followed);
  EXPECT_EQ(CreateEmptyFileByPath(*fs_, At("DBF/Delen.bin")), c.followed ? kOk : kAccessDenied);
  EXPECT_EQ(Exists("outside/Delen.bin"), c.followed);
  std::unique_ptr<DirectoryLock> lock;
  EXPECT_EQ(fs_->LockDirectory(At("DBF/"), lock), c.followed ? kOk : kAccessDenied);
}

INSTANTIATE_TEST_SUITE_P(Owners, LinkOwnerTest,
                         testing::Values(LinkCase{"OwnLinkToOwnFile", false, false, true},
                                         LinkCase{"OwnLinkToOthersFile", false, true, true},
                                         LinkCase{"OthersLinkToOthersFile", true, true, true},
                                         LinkCase{"OthersLinkToOwnFile", true, false, false}),
                         [](const testing::TestParamInfo<LinkCase>& named) {
                           return std::string(named.param.what);
                         });

// Names the program creates must never lead anywhere through a link that
// stands there already, dangling or not.
TEST_F(PosixLinkRuleTest, DanglingLinkAtACreatedNameIsNeverFollowed) {
  testdisk::MakeDirectory(At("outside"));
  Link(At("outside/marker"), "Delen.bin");
  EXPECT_NE(CreateEmptyFileByPath(*fs_, At("Delen.bin")), kOk);
  EXPECT_FALSE(Exists("outside/marker"));

  Link(At("outside/staged"), "o2t-0.o2t-staged");
  std::unique_ptr<OutputFile> out;
  if (fs_->OpenReplacement(At("o2t-0.o2t-staged"), Durability::kDurable, out) == kOk) {
    EXPECT_EQ(out->Write("x", 1), kOk);
    out->Commit();
  }
  EXPECT_FALSE(Exists("outside/staged"));

  // A link at a temporary name is nothing this program makes: it stops
  // the replacement and stays as it is.
  Link(At("outside/temporary"), "t.dat.o2t~");
  EXPECT_EQ(fs_->OpenReplacement(At("t.dat"), Durability::kDurable, out), kAccessDenied);
  EXPECT_FALSE(Exists("outside/temporary"));
  EXPECT_TRUE(Exists("t.dat.o2t~"));
  EXPECT_FALSE(Exists("t.dat"));

  // The program's own files are never written through a link, even one
  // that the rule would follow.
  Write("outside/mine", "mine");
  Link(At("outside/mine"), "o2t-commit.o2t-journal");
  EXPECT_EQ(fs_->OpenReplacement(At("o2t-commit.o2t-journal"), Durability::kDurable, out),
            kAccessDenied);
  EXPECT_EQ(Read("outside/mine"), "mine");
}

// A FIFO is refused at once wherever the program opens or creates a file.
// A reader holds it open, so that an open for writing that ought to be
// refused succeeds instead of hanging the test.
TEST_F(PosixLinkRuleTest, FifoIsRefusedWithoutBlocking) {
  for (const char* name : {"Delen.bin", "t.dat", "Files-MaskObj.dat", "o2t-0.o2t-staged"}) {
    ASSERT_EQ(::mkfifo(At(name).c_str(), 0666), 0);
  }
  const int reader = ::open(At("Delen.bin").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(CreateEmptyFileByPath(*fs_, At("Delen.bin")), kAccessDenied);
  ::close(reader);
  EXPECT_EQ(CheckReplaceableByPath(*fs_, At("t.dat")), kAccessDenied);
  std::unique_ptr<OutputFile> out;
  EXPECT_EQ(fs_->OpenReplacement(At("t.dat"), Durability::kDurable, out), kAccessDenied);
  std::unique_ptr<InputFile> input;
  EXPECT_EQ(fs_->OpenInput(At("Files-MaskObj.dat"), input), kAccessDenied);
  Write("table.dat", "table");
  EXPECT_EQ(ReplaceFileByPath(*fs_, At("o2t-0.o2t-staged"), At("table.dat"), Durability::kDurable),
            kAccessDenied);
  EXPECT_EQ(CheckOwnWorkFileByPath(*fs_, At("o2t-0.o2t-staged")), kAccessDenied);
  EXPECT_EQ(Read("table.dat"), "table");
}

// Nobody else reads a file while it is written; it gets its final mode
// (that of the file it replaces, else the usual one) only when complete.
TEST_F(PosixLinkRuleTest, FileIsPrivateWhileWrittenAndGetsItsModeWhenComplete) {
  Write("t.dat", "old", 0664);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const auto& [name, finalMode] :
       {std::pair<std::string, mode_t>{"t.dat", 0664}, {"new.dat", 0666 & ~mask}}) {
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(fs_->OpenReplacement(At(name), Durability::kDurable, out), kOk);
    ASSERT_EQ(out->Write("new", 3), kOk);
    EXPECT_EQ(Mode(name + ".o2t~"), 0600u) << name;
    ASSERT_EQ(out->Commit(), kOk);
    EXPECT_EQ(Mode(name), finalMode) << name;
    EXPECT_EQ(Read(name), "new");
  }
  ASSERT_EQ(CreateEmptyFileByPath(*fs_, At("Delen.bin")), kOk);
  EXPECT_EQ(Mode("Delen.bin"), 0666 & ~mask);
}

// A directory the program works in is held once found: swapping it for
// another directory later leads nothing of this run there.
TEST_F(PosixLinkRuleTest, DirectoryHeldOnceFound) {
  testdisk::MakeDirectory(At("DBF"));
  std::unique_ptr<DirectoryLock> lock;
  ASSERT_EQ(fs_->LockDirectory(At("DBF/"), lock), kOk);
  ASSERT_EQ(::rename(At("DBF").c_str(), At("DBF.real").c_str()), 0);
  testdisk::MakeDirectory(At("DBF"));
  ASSERT_EQ(CreateEmptyFileByPath(*fs_, At("DBF/Delen.bin")), kOk);
  EXPECT_TRUE(Exists("DBF.real/Delen.bin"));
  EXPECT_FALSE(Exists("DBF/Delen.bin"));
  // Never looked up again, and the swap is told before anything changes.
  EXPECT_EQ(fs_->CheckHeldDirectories(), kAccessDenied);
  ASSERT_EQ(::rmdir(At("DBF").c_str()), 0);
  ASSERT_EQ(::rename(At("DBF.real").c_str(), At("DBF").c_str()), 0);
  EXPECT_EQ(fs_->CheckHeldDirectories(), kOk);
}

// A work file is trusted only when it is the running user's, has one link
// and nobody else may write it.
struct TrustCase {
  const char* what;
  std::function<void(PosixLinkRuleTest&)> plant;
  bool needsRoot;
  ErrorCode expected;
};

class WorkFileTrustTest : public PosixLinkRuleTest,
                          public testing::WithParamInterface<TrustCase> {};

TEST_P(WorkFileTrustTest, OnlyOwnPrivateSingleLinkedFiles) {
  const TrustCase& c = GetParam();
  if (c.needsRoot && !Root()) GTEST_SKIP() << "needs root";
  c.plant(*this);
  EXPECT_EQ(CheckOwnWorkFileByPath(*fs_, At("o2t-journal.o2t")), c.expected);
  // The same rule on the descriptor that reads it: a journal swapped in
  // after the check above is not read either.
  std::unique_ptr<InputFile> input;
  EXPECT_EQ(fs_->OpenInput(At("o2t-journal.o2t"), input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkFileTrustTest,
    testing::Values(
        TrustCase{"Own", [](auto& fixture) { fixture.Write("o2t-journal.o2t", "j", 0600); }, false,
                  kOk},
        TrustCase{"OwnReadable", [](auto& fixture) { fixture.Write("o2t-journal.o2t", "j", 0644); },
                  false, kOk},
        TrustCase{"OthersFile",
                  [](auto& fixture) {
                    fixture.Write("o2t-journal.o2t", "j", 0600);
                    fixture.GiveAway("o2t-journal.o2t");
                  },
                  true, kAccessDenied},
        TrustCase{"GroupWritable",
                  [](auto& fixture) { fixture.Write("o2t-journal.o2t", "j", 0620); }, false,
                  kAccessDenied},
        TrustCase{"OthersWritable",
                  [](auto& fixture) { fixture.Write("o2t-journal.o2t", "j", 0602); }, false,
                  kAccessDenied},
        TrustCase{"TwoLinks",
                  [](auto& fixture) {
                    fixture.Write("j2", "j", 0600);
                    ASSERT_EQ(
                        ::link(fixture.At("j2").c_str(), fixture.At("o2t-journal.o2t").c_str()), 0);
                  },
                  false, kAccessDenied},
        TrustCase{"OwnLink",
                  [](auto& fixture) {
                    fixture.Write("j2", "j", 0600);
                    fixture.Link(fixture.At("j2"), "o2t-journal.o2t");
                  },
                  false, kAccessDenied},
        TrustCase{"Directory",
                  [](auto& fixture) { testdisk::MakeDirectory(fixture.At("o2t-journal.o2t")); },
                  false, kAccessDenied},
        TrustCase{"Missing", [](auto&) {}, false, kFileNotFound}),
    [](const testing::TestParamInfo<TrustCase>& named) { return std::string(named.param.what); });

// The staged file of a commit is acted on only under the same rule: one
// swapped for a second link of another file gives nothing of it away.
TEST_F(PosixLinkRuleTest, ReplaceFileRefusesASharedStagedFile) {
  Write("secret", "secret", 0600);
  ASSERT_EQ(::link(At("secret").c_str(), At("o2t-0.o2t-staged").c_str()), 0);
  Write("t.dat", "table");
  ASSERT_EQ(::link(At("t.dat").c_str(), At("t-hardlink.dat").c_str()), 0);
  EXPECT_EQ(ReplaceFileByPath(*fs_, At("o2t-0.o2t-staged"), At("t.dat"), Durability::kDurable),
            kAccessDenied);
  EXPECT_EQ(Read("t.dat"), "table");
  EXPECT_EQ(Read("secret"), "secret");
}

}  // namespace
}  // namespace o2t
