// The contract every FileSystem keeps for replacing, inspecting and mapping files.

#include "platform/PathEntries.h"
#include "tests/platform/FileSystemContract.h"

namespace o2t {
namespace {

// Replacing a file puts a new one in its place, so the target's permission bits have to be carried
// over to it. The bits are read back after each of three rounds; with 0200 the owner has no read
// bit, so a replacement cannot depend on reading the old file.
TEST_P(FileSystemContractTest, ReplacementKeepsThePermissionBits) {
  disk.WriteFile(At("t.dat"), "old");
  if (!disk.PermissionBits(At("t.dat"))) GTEST_SKIP() << "no permission bits here";
  for (const unsigned bits : {0640u, 0604u, 0200u}) {
    disk.SetPermissionBits(At("t.dat"), bits);
    ASSERT_EQ(Replace(At("t.dat"), "new"), kOk);
    EXPECT_EQ(disk.PermissionBits(At("t.dat")), bits);
  }
  disk.SetPermissionBits(At("t.dat"), 0600);
  disk.WriteFile(At("staged"), "staged");
  disk.SetPermissionBits(At("staged"), 0644);
  // The target is spelled in another letter case on purpose. It must still match "t.dat", whose
  // stored name stays, and the result takes the target's 0600, not the 0644 of the staged file.
  ASSERT_EQ(ReplaceFileByPath(fs, At("staged"), At("T.DAT"), Durability::kDurable), kOk);
  EXPECT_EQ(disk.PermissionBits(At("t.dat")), 0600u);
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"t.dat"});
}

TEST_P(FileSystemContractTest, ReplacementWritesAndCommits) {
  const std::string big(300000, 'x');
  for (const Durability durability : {Durability::kDurable, Durability::kDeferred}) {
    ASSERT_EQ(Replace(At("new.dat"), big, durability), kOk);
    EXPECT_EQ(disk.ReadFile(At("new.dat")), big);
    // Five bytes over 300000: any tail left from the longer content would show in the comparison.
    ASSERT_EQ(Replace(At("new.dat"), "short", durability), kOk);
    EXPECT_EQ(disk.ReadFile(At("new.dat")), "short");
  }
  EXPECT_EQ(SyncDirectoryByPath(fs, disk.Root()), kOk);
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"new.dat"});

  // Many small writes come out in order, among them some that are just
  // too large to be gathered.
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.OpenReplacement(At("new.dat"), Durability::kDurable, out), kOk);
  std::string expected;
  for (int i = 0; i < 50000; ++i) {
    std::string piece = std::to_string(i) + "\t";
    // This hits i = 17, 5017, 10017 and so on, ten times in all. i % 3 is 2, 1 and 0 for the first
    // three, giving pieces of 4097, 4096 and 4095 bytes, so the sizes fall on both sides of 4096
    // and on it.
    if (i % 5000 == 17) piece = std::string(4095 + static_cast<std::size_t>(i % 3), 'x');
    ASSERT_EQ(out->Write(piece.data(), piece.size()), kOk);
    expected += piece;
  }
  // One write far larger than the others must still land after all the small ones before it.
  ASSERT_EQ(out->Write(big.data(), big.size()), kOk);
  expected += big;
  ASSERT_EQ(out->Commit(), kOk);
  EXPECT_EQ(disk.ReadFile(At("new.dat")), expected);
  // An OutputFile commits once; a second Commit is an error, not a repeated success.
  EXPECT_EQ(out->Commit(), kGeneralFailure);

  // A large file, which a backend may send to the disk as it is written.
  ASSERT_EQ(fs.OpenReplacement(At("large.dat"), Durability::kDurable, out), kOk);
  std::string large;
  // Forty pieces of 1 MiB, lettered a to z and then a to n, so that neighbouring pieces differ and
  // one lost or out of order is noticed.
  for (int i = 0; large.size() < (std::size_t{40} << 20); ++i) {
    const std::string piece(std::size_t{1} << 20, static_cast<char>('a' + i % 26));
    ASSERT_EQ(out->Write(piece.data(), piece.size()), kOk);
    large += piece;
  }
  ASSERT_EQ(out->Commit(), kOk);
  EXPECT_EQ(disk.ReadFile(At("large.dat")), large);
}

// Contents() covers names as well as bytes, so comparing it with the earlier state checks both
// that the target is unchanged and that no temporary file remains.
TEST_P(FileSystemContractTest, FailedReplacementLeavesTheTargetAndNoTemporaryFile) {
  disk.WriteFile(At("t.dat"), "old\r\n");
  const auto before = Contents();
  {
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(fs.OpenReplacement(At("t.dat"), Durability::kDurable, out), kOk);
    // The scope ends without a Commit, so dropping the OutputFile has to discard the temporary
    // file.
    ASSERT_EQ(out->Write("abandoned", 9), kOk);
  }
  EXPECT_EQ(Contents(), before);

  // The target became read-only while the replacement was written.
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.OpenReplacement(At("t.dat"), Durability::kDurable, out), kOk);
  ASSERT_EQ(out->Write("refused", 7), kOk);
  // The attribute changes after the open succeeded, so only a check made during Commit can notice
  // it.
  disk.SetReadOnly(At("t.dat"));
  EXPECT_EQ(out->Commit(), kAccessDenied);
  // `out` is still alive here, so the failed Commit itself must have removed the temporary file;
  // the destructor has not run yet.
  EXPECT_EQ(Contents(), before);
}

TEST_P(FileSystemContractTest, ReplacementGoesThroughTheTemporaryFileBesideTheTarget) {
  disk.WriteFile(At("t.dat"), "old");
  for (const Durability durability : {Durability::kDurable, Durability::kDeferred}) {
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(fs.OpenReplacement(At("t.dat"), durability, out), kOk);
    ASSERT_EQ(out->Write("new", 3), kOk);
    // The names come sorted, and the target's name is a prefix of the temporary one, so it stands
    // first.
    EXPECT_EQ(disk.EntryNames(disk.Root()),
              (std::vector<std::string>{"t.dat", "t.dat" + std::string(kTemporarySuffix)}));
    EXPECT_EQ(disk.ReadFile(At("t.dat")), "old");
    ASSERT_EQ(out->Commit(), kOk);
    EXPECT_EQ(Contents(), (std::map<std::string, std::optional<std::string>>{{"t.dat", "new"}}));
    // Puts the old content back so that the second durability starts from the same state.
    disk.WriteFile(At("t.dat"), "old");
  }
  EXPECT_EQ(SyncDirectoryByPath(fs, disk.Root()), kOk);
}

TEST_P(FileSystemContractTest, NewWorkFileIsWrittenWholeOrNotAtAll) {
  using Files = std::map<std::string, std::optional<std::string>>;
  const std::string staged = At("o2t-1.o2t-new");
  for (const Durability durability : {Durability::kDurable, Durability::kDeferred}) {
    {
      std::unique_ptr<OutputFile> out;
      ASSERT_EQ(fs.OpenReplacement(staged, durability, out), kOk);
      ASSERT_EQ(out->Write("abandoned", 9), kOk);
    }
    // The target did not exist before, so an abandoned write must leave the directory empty.
    EXPECT_EQ(Contents(), Files{});
    ASSERT_EQ(Replace(staged, "staged", durability), kOk);
    EXPECT_EQ(Contents(), (Files{{"o2t-1.o2t-new", "staged"}}));
    if (disk.PermissionBits(staged)) {
      EXPECT_EQ(disk.PermissionBits(staged), 0600u);
    }
    // One that exists already is replaced whole.
    ASSERT_EQ(Replace(staged, "again", durability), kOk);
    EXPECT_EQ(Contents(), (Files{{"o2t-1.o2t-new", "again"}}));
    // Without this the next durability would begin with the file present, and the check for an
    // empty directory would fail.
    ASSERT_TRUE(fs.DeleteFile(staged));
  }
}

TEST_P(FileSystemContractTest, LeftoverTemporaryFileIsReplaced) {
  using Files = std::map<std::string, std::optional<std::string>>;
  const std::string temporary = TemporaryPathFor(At("t.dat"));
  disk.WriteFile(At("t.dat"), "old");
  disk.WriteFile(temporary, "left by a killed run");
  // "new" is shorter than the leftover text, so a temporary file that was reused without being
  // emptied would leave its tail in the result.
  ASSERT_EQ(Replace(At("t.dat"), "new"), kOk);
  EXPECT_EQ(Contents(), (Files{{"t.dat", "new"}}));

  disk.WriteFile(temporary, "left read-only by a killed run");
  disk.SetReadOnly(temporary);
  if (disk.Traits().replacesReadOnlyLeftoverTemporaryFile) {
    ASSERT_EQ(Replace(At("t.dat"), "newer"), kOk);
    EXPECT_EQ(Contents(), (Files{{"t.dat", "newer"}}));
  } else {
    // Taken with the leftover in place: a refusal must keep both the target, still "new", and the
    // read-only temporary file.
    const Files before = Contents();
    EXPECT_EQ(Replace(At("t.dat"), "newer"), kAccessDenied);
    EXPECT_EQ(Contents(), before);
  }
}

TEST_P(FileSystemContractTest, ReplaceFileAndCreateEmptyFile) {
  disk.WriteFile(At("staged"), "staged");
  EXPECT_EQ(ReplaceFileByPath(fs, At("none"), At("t.dat"), Durability::kDurable), kFileNotFound);
  ASSERT_EQ(ReplaceFileByPath(fs, At("staged"), At("t.dat"), Durability::kDurable), kOk);
  EXPECT_EQ(Contents(), (std::map<std::string, std::optional<std::string>>{{"t.dat", "staged"}}));
  disk.WriteFile(At("staged"), "again");
  disk.SetReadOnly(At("t.dat"));
  EXPECT_EQ(ReplaceFileByPath(fs, At("staged"), At("t.dat"), Durability::kDurable), kAccessDenied);
  EXPECT_EQ(disk.ReadFile(At("t.dat")), "staged");

  disk.WriteFile(At("Delen.bin"), "something");
  // An existing file is emptied rather than refused; the next call creates a missing one.
  EXPECT_EQ(CreateEmptyFileByPath(fs, At("Delen.bin")), kOk);
  EXPECT_EQ(CreateEmptyFileByPath(fs, At("new.bin")), kOk);
  EXPECT_EQ(disk.ReadFile(At("Delen.bin")), "");
  EXPECT_EQ(disk.ReadFile(At("new.bin")), "");
}

TEST_P(FileSystemContractTest, DiskFullIsReportedAs112AndLosesNothing) {
  disk.MakeDirectory(At("small"));
  // The limit is 65536 bytes: the old 20000 fit, the 200000 of the second replacement cannot. The
  // result must stay alive to the end of the test, since the small disk lasts only as long as it
  // does.
  const std::shared_ptr<void> mounted = disk.MountSmallDisk(At("small"), 64 * 1024);
  if (mounted == nullptr) GTEST_SKIP() << "cannot mount a small file system here";
  const std::string target = Sub("small", "t.dat");
  const std::string old(20000, 'o');
  ASSERT_EQ(Replace(target, old), kOk);
  EXPECT_EQ(Replace(target, std::string(200000, 'n')), kDiskFull);
  EXPECT_EQ(disk.ReadFile(target), old);
  // The failed replacement must also give back the room its temporary file took.
  EXPECT_EQ(disk.EntryNames(Sub("small", "")), std::vector<std::string>{"t.dat"});
}

TEST_P(FileSystemContractTest, ProgramDirectoryEndsWithTheSeparator) {
  const std::string directory = fs.ProgramDirectory();
  // Fatal on failure, because back() on an empty string is undefined.
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), fs.Separator().front());
  EXPECT_TRUE(fs.DirectoryExists(directory));
}

// ---------------------------------------------------------------------------
// Inspection, free space and the check of a tree before its removal, alike
// on every backend.

TEST_P(FileSystemContractTest, InspectFileTellsDiskFilesAndTheirSize) {
  disk.WriteFile(At("t.dat"), std::string(70000, 'x'));
  disk.MakeDirectory(At("folder.dat"));
  const struct {
    std::string path;
    ErrorCode code;
    bool isDiskFile;
    std::uint64_t size;
  } cases[] = {
      {At("t.dat"), kOk, true, 70000},
      {At("folder.dat"), kOk, false, 0},
      {At("none.dat"), kFileNotFound, false, 0},
      {Sub("none", "t.dat"), kPathNotFound, false, 0},
  };
  for (const auto& c : cases) {
    FileFacts facts;
    // Starts with the opposite of the expected answer, so InspectFile has to set the field even
    // when it fails: for "none.dat" it goes in as true and must come out false.
    facts.isDiskFile = !c.isDiskFile;
    EXPECT_EQ(fs.InspectFile(c.path, facts), c.code) << c.path;
    EXPECT_EQ(facts.isDiskFile, c.isDiskFile) << c.path;
    if (c.isDiskFile) {
      EXPECT_EQ(facts.size, c.size) << c.path;
    }
  }
  std::uint64_t bytes = 0;
  EXPECT_EQ(fs.FreeSpace(disk.Root(), bytes), kOk);
  EXPECT_GT(bytes, 0u);
  // Only failure is required; the code is left to the backend.
  EXPECT_NE(fs.FreeSpace(Sub("none", ""), bytes), kOk);
}

TEST_P(FileSystemContractTest, CheckTreeRemovableFindsAHeldFileAndRemovesNothing) {
  disk.MakeDirectory(At("BackUp"));
  disk.MakeDirectory(Sub("BackUp", "old"));
  const std::string held = Sub("BackUp", "old") + std::string(fs.Separator()) + "held.bak";
  disk.WriteFile(held, "held");
  disk.WriteFile(Sub("BackUp", "ro.bak"), "ro");
  disk.SetReadOnly(Sub("BackUp", "ro.bak"));
  // The read-only file is no obstacle, and DeleteDirectoryTree below must agree by removing it.
  EXPECT_EQ(CheckTreeRemovableByPath(fs, At("BackUp")), kOk);
  EXPECT_NE(CheckTreeRemovableByPath(fs, At("none")), kOk);
  {
    const std::shared_ptr<void> hold = disk.HoldExclusively(held);
    if (hold != nullptr) {
      // The held file lies two levels down, so the check has to descend into subdirectories.
      EXPECT_EQ(CheckTreeRemovableByPath(fs, At("BackUp")), kSharingViolation);
      EXPECT_EQ(disk.ReadFile(held), std::nullopt);  // still held, still there
    }
  }
  EXPECT_EQ(disk.ReadFile(held), "held");
  EXPECT_EQ(disk.ReadFile(Sub("BackUp", "ro.bak")), "ro");
  EXPECT_EQ(fs.DeleteDirectoryTree(At("BackUp")), kOk);
  EXPECT_TRUE(disk.EntryNames(disk.Root()).empty());
}

TEST_P(FileSystemContractTest, MappedFileShowsTheFileBytes) {
  // Large enough for every file system that maps files to map it.
  std::string bytes(5 << 20, 'm');
  // Adds 11 bytes to 5242880, which is 1280 times 4096, so the size is no multiple of 4096 and a
  // mapping that reported a rounded size would fail. The line break and tab must come through
  // unchanged.
  bytes += "\r\nlast\tline";
  disk.WriteFile(At("t.dat"), bytes);
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs.OpenInput(At("t.dat"), in), kOk);
  std::unique_ptr<MappedFile> mapped = in->Map();
  // Checked both ways: a backend that maps must not return null, and one that does not must return
  // null.
  ASSERT_EQ(mapped != nullptr, disk.Traits().mapsFiles);
  if (mapped == nullptr) {
    // Unmapped, the file is read as usual.
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while (in->Read(buffer, sizeof buffer, got) == kOk && got > 0) text.append(buffer, got);
    EXPECT_EQ(text, bytes);
    return;
  }
  // The bytes stay readable after the file is closed.
  in.reset();
  ASSERT_EQ(mapped->Size(), bytes.size());
  EXPECT_EQ(std::string_view(mapped->Data(), mapped->Size()), bytes);
  // Replacing a file while it is mapped is tried only where the mapping says it allows that. The
  // mapping then keeps the old bytes while the path already gives the new ones.
  if (mapped->SurvivesReplacement()) {
    ASSERT_EQ(Replace(At("t.dat"), "replaced"), kOk);
    EXPECT_EQ(std::string_view(mapped->Data(), mapped->Size()), bytes);
    EXPECT_EQ(disk.ReadFile(At("t.dat")), "replaced");
  }
  mapped.reset();

  // Nothing to map in an empty file.
  disk.WriteFile(At("empty.dat"), "");
  ASSERT_EQ(fs.OpenInput(At("empty.dat"), in), kOk);
  // Null is expected here even from a backend whose mapsFiles is true, so callers must handle it
  // everywhere.
  EXPECT_EQ(in->Map(), nullptr);
}

}  // namespace
}  // namespace o2t
