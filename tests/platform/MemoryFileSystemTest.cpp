// The in-memory file system keeps the Windows rules that the conversion's
// tests rely on.

#include <gtest/gtest.h>

#include "platform/memory/MemoryFileSystem.h"

namespace o2t {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using Time = MemoryFileSystem::Time;

std::string ReadAll(FileSystem& fs, const std::string& path, ErrorCode& code) {
  std::unique_ptr<InputFile> in;
  code = fs.OpenInput(path, in);
  std::string text;
  if (code != kOk) return text;
  char buffer[3];
  std::size_t got = 0;
  while ((code = in->Read(buffer, sizeof buffer, got)) == kOk && got > 0) text.append(buffer, got);
  return text;
}

ErrorCode WriteAll(FileSystem& fs, const std::string& path, std::string_view text) {
  std::unique_ptr<OutputFile> out;
  if (const ErrorCode code = fs.OpenReplacement(path, Durability::kDurable, out); code != kOk) {
    return code;
  }
  if (const ErrorCode code = out->Write(text.data(), text.size()); code != kOk) return code;
  return out->Commit();
}

class MemoryFileSystemTest : public testing::Test {
 protected:
  MemoryFileSystemTest() {
    fs.AddDirectory("C:\\Base\\DBF");
    fs.AddFile("C:\\Base\\DBF\\Mask.dat", "old");
  }
  MemoryFileSystem fs;
};

TEST_F(MemoryFileSystemTest, NamesMatchWithoutAsciiCaseAndKeepTheirSpelling) {
  EXPECT_TRUE(fs.FileExists("c:\\BASE\\dbf\\MASK.DAT"));
  EXPECT_TRUE(fs.DirectoryExists("C:\\base\\Dbf\\"));
  EXPECT_TRUE(fs.MoveFile("C:\\Base\\DBF\\MASK.dat", "C:\\Base\\DBF\\Renamed.DAT"));
  EXPECT_EQ(fs.StoredName("C:\\Base\\DBF\\renamed.dat"), "Renamed.DAT");
  // Replacing keeps the existing spelling.
  EXPECT_EQ(WriteAll(fs, "C:\\Base\\DBF\\RENAMED.dat", "new"), kOk);
  EXPECT_EQ(fs.StoredName("C:\\Base\\DBF\\renamed.dat"), "Renamed.DAT");
  EXPECT_EQ(fs.ReadFile("C:\\Base\\DBF\\Renamed.DAT"), "new");
  // Cyrillic letters are not folded.
  fs.AddFile("C:\\Base\\DBF\\ОБЪЕКТЫ.dat", "");
  EXPECT_FALSE(fs.FileExists("C:\\Base\\DBF\\объекты.dat"));
}

TEST_F(MemoryFileSystemTest, FileExistsNeedsAFileWithAnMsDosTime) {
  fs.AddDirectory("C:\\Base\\DBF\\Mask.bin");
  EXPECT_FALSE(fs.FileExists("C:\\Base\\DBF\\Mask.bin"));
  EXPECT_TRUE(fs.DirectoryExists("C:\\Base\\DBF\\Mask.bin"));
  EXPECT_FALSE(fs.DirectoryExists("C:\\Base\\DBF\\Mask.dat"));
  const std::string file = "C:\\Base\\DBF\\Mask.dat";
  const struct {
    Time time;
    bool exists;
  } cases[] = {
      {sys_days{std::chrono::year{1979} / 12 / 31} + 23h + 59min + 59s, false},
      {sys_days{std::chrono::year{1980} / 1 / 1}, true},
      {sys_days{std::chrono::year{2107} / 12 / 31} + 23h + 59min + 59s, true},
      {sys_days{std::chrono::year{2108} / 1 / 1}, false},
  };
  for (const auto& c : cases) {
    fs.SetLastWriteTime(file, c.time);
    EXPECT_EQ(fs.FileExists(file), c.exists) << c.time.time_since_epoch().count();
  }
}

TEST_F(MemoryFileSystemTest, OpeningFailsWithTheWindowsCodes) {
  std::unique_ptr<InputFile> in;
  std::unique_ptr<OutputFile> out;
  EXPECT_EQ(fs.OpenInput("C:\\Base\\DBF\\none.dat", in), kFileNotFound);
  EXPECT_EQ(fs.OpenInput("C:\\Base\\none\\a.dat", in), kPathNotFound);
  EXPECT_EQ(fs.OpenInput("C:\\Base\\DBF\\Mask.dat\\a.dat", in), kPathNotFound);
  EXPECT_EQ(fs.OpenInput("C:\\Base\\DBF", in), kAccessDenied);
  EXPECT_EQ(fs.OpenReplacement("C:\\Base\\none\\a.dat", Durability::kDurable, out), kPathNotFound);
  EXPECT_EQ(fs.OpenReplacement("C:\\Base\\DBF", Durability::kDurable, out), kAccessDenied);
  EXPECT_EQ(fs.CreateEmptyFile("C:\\Base\\none\\Delen.bin"), kPathNotFound);
}

TEST_F(MemoryFileSystemTest, ProtectedOrHeldTargetsAreNotReplaced) {
  const std::string file = "C:\\Base\\DBF\\Mask.dat";
  const struct {
    const char* what;
    void (*protect)(MemoryFileSystem&, const std::string&);
    ErrorCode code;
  } cases[] = {
      {"read-only", [](MemoryFileSystem& m, const std::string& p) { m.SetReadOnly(p, true); },
       kAccessDenied},
      {"hidden", [](MemoryFileSystem& m, const std::string& p) { m.SetHidden(p, true); },
       kAccessDenied},
      {"system", [](MemoryFileSystem& m, const std::string& p) { m.SetSystem(p, true); },
       kAccessDenied},
      {"held",
       [](MemoryFileSystem& m, const std::string& p) {
         m.SetHolder(p, MemoryFileSystem::Holder::kExclusive);
       },
       kSharingViolation},
      {"read by others",
       [](MemoryFileSystem& m, const std::string& p) {
         m.SetHolder(p, MemoryFileSystem::Holder::kReadersAllowed);
       },
       kSharingViolation},
  };
  for (const auto& c : cases) {
    MemoryFileSystem m;
    m.AddFile(file, "old");
    c.protect(m, file);
    const MemoryFileSystem::Snapshot before = m.TakeSnapshot();
    EXPECT_EQ(m.CheckReplaceable(file), c.code) << c.what;
    EXPECT_EQ(WriteAll(m, file, "new"), c.code) << c.what;
    EXPECT_EQ(m.CreateEmptyFile(file), c.code) << c.what;
    m.AddFile("C:\\Base\\DBF\\staged", "new");
    EXPECT_EQ(m.ReplaceFile("C:\\Base\\DBF\\staged", file, Durability::kDurable), c.code) << c.what;
    m.Remove("C:\\Base\\DBF\\staged");
    EXPECT_EQ(m.TakeSnapshot(), before) << c.what;
  }
}

TEST_F(MemoryFileSystemTest, ReadingIsRefusedOnlyByAnExclusiveHolder) {
  const std::string file = "C:\\Base\\DBF\\Mask.dat";
  ErrorCode code = kOk;
  fs.SetHolder(file, MemoryFileSystem::Holder::kReadersAllowed);
  EXPECT_EQ(ReadAll(fs, file, code), "old");
  fs.SetHolder(file, MemoryFileSystem::Holder::kExclusive);
  ReadAll(fs, file, code);
  EXPECT_EQ(code, kSharingViolation);
}

TEST_F(MemoryFileSystemTest, OwnOpenInputBlocksReplacementUntilClosed) {
  const std::string file = "C:\\Base\\DBF\\Mask.dat";
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs.OpenInput(file, in), kOk);
  EXPECT_EQ(WriteAll(fs, file, "new"), kSharingViolation);
  EXPECT_FALSE(fs.DeleteFile(file));
  in.reset();
  EXPECT_EQ(WriteAll(fs, file, "new"), kOk);
}

TEST_F(MemoryFileSystemTest, ReplacementGoesThroughAVisibleTemporaryFile) {
  const std::string file = "C:\\Base\\DBF\\Mask.dat";
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.OpenReplacement(file, Durability::kDeferred, out), kOk);
  ASSERT_EQ(out->Write("new", 3), kOk);
  EXPECT_EQ(fs.ReadFile(TemporaryPathFor(file)), "new");
  EXPECT_EQ(fs.ReadFile(file), "old");
  ASSERT_EQ(out->Commit(), kOk);
  EXPECT_EQ(fs.ReadFile(file), "new");
  EXPECT_FALSE(fs.Exists(TemporaryPathFor(file)));
  EXPECT_EQ(fs.UnflushedFiles(), std::vector<std::string>{file});
  EXPECT_EQ(fs.FlushDirectory("C:\\Base\\DBF\\"), kOk);
  EXPECT_TRUE(fs.UnflushedFiles().empty());

  // An abandoned replacement takes its temporary file with it.
  ASSERT_EQ(fs.OpenReplacement(file, Durability::kDurable, out), kOk);
  ASSERT_EQ(out->Write("lost", 4), kOk);
  out.reset();
  EXPECT_FALSE(fs.Exists(TemporaryPathFor(file)));
  EXPECT_EQ(fs.ReadFile(file), "new");
}

TEST_F(MemoryFileSystemTest, ListingTakesEveryMatchingEntryInCreationOrder) {
  fs.AddFile("C:\\Base\\DBF\\b.DAT", "");
  fs.AddDirectory("C:\\Base\\DBF\\dir.dat");
  fs.AddFile("C:\\Base\\DBF\\a.dat", "");
  fs.AddFile("C:\\Base\\DBF\\a.data", "");
  fs.AddFile("C:\\Base\\DBF\\a.bin", "");
  fs.AddFile("C:\\Base\\DBF\\a.dat.o2t~", "");
  fs.SetHidden("C:\\Base\\DBF\\a.dat", true);
  const auto names = [this](const char* suffix) {
    std::vector<DirectoryEntry> entries;
    EXPECT_TRUE(fs.ListDirectory("C:\\Base\\DBF\\", suffix, entries));
    std::string joined;
    for (const DirectoryEntry& e : entries) joined += e.name + (e.isDirectory ? "/ " : " ");
    return joined;
  };
  EXPECT_EQ(names(".dat"), "Mask.dat b.DAT dir.dat/ a.dat ");
  fs.SetListingOrder(MemoryFileSystem::ListingOrder::kReverse);
  EXPECT_EQ(names(".dat"), "a.dat dir.dat/ b.DAT Mask.dat ");
  fs.SetListingOrder(MemoryFileSystem::ListingOrder::kCreation);
  fs.SetShortNameMatching(true);
  EXPECT_EQ(names(".dat"), "Mask.dat b.DAT dir.dat/ a.dat a.data ");

  std::vector<DirectoryEntry> entries;
  EXPECT_FALSE(fs.ListDirectory("C:\\Base\\none\\", ".dat", entries));
  EXPECT_FALSE(fs.ListDirectory("C:\\Base\\DBF\\Mask.dat\\", ".dat", entries));
}

TEST_F(MemoryFileSystemTest, MoveNeverReplaces) {
  fs.AddFile("C:\\Base\\DBF\\Mask.bin", "legacy");
  EXPECT_FALSE(fs.MoveFile("C:\\Base\\DBF\\Mask.bin", "C:\\Base\\DBF\\MASK.DAT"));
  EXPECT_EQ(fs.ReadFile("C:\\Base\\DBF\\Mask.bin"), "legacy");
  EXPECT_EQ(fs.ReadFile("C:\\Base\\DBF\\Mask.dat"), "old");
  EXPECT_FALSE(fs.MoveFile("C:\\Base\\DBF\\none", "C:\\Base\\DBF\\other"));
  EXPECT_FALSE(fs.MoveFile("C:\\Base\\DBF\\Mask.bin", "C:\\Base\\none\\Mask.bin"));
}

TEST_F(MemoryFileSystemTest, DeleteRefusesReadOnlyAndHeldFiles) {
  fs.AddFile("C:\\Base\\DBF\\ro", "");
  fs.SetReadOnly("C:\\Base\\DBF\\ro", true);
  fs.AddFile("C:\\Base\\DBF\\held", "");
  fs.SetHolder("C:\\Base\\DBF\\held", MemoryFileSystem::Holder::kReadersAllowed);
  EXPECT_FALSE(fs.DeleteFile("C:\\Base\\DBF\\ro"));
  EXPECT_FALSE(fs.DeleteFile("C:\\Base\\DBF\\held"));
  EXPECT_FALSE(fs.DeleteFile("C:\\Base\\DBF"));
  EXPECT_TRUE(fs.DeleteFile("C:\\Base\\DBF\\MASK.DAT"));
  EXPECT_FALSE(fs.Exists("C:\\Base\\DBF\\Mask.dat"));
}

TEST_F(MemoryFileSystemTest, DeleteDirectoryTreeRemovesReadOnlyFilesButNotHeldOnes) {
  fs.AddFile("C:\\Base\\BackUp\\1\\ro.dat", "");
  fs.SetReadOnly("C:\\Base\\BackUp\\1\\ro.dat", true);
  fs.AddFile("C:\\Base\\BackUp\\2\\held.dat", "");
  fs.AddFile("C:\\Base\\BackUp\\2\\free.dat", "");
  fs.SetHolder("C:\\Base\\BackUp\\2\\held.dat", MemoryFileSystem::Holder::kExclusive);
  EXPECT_NE(fs.DeleteDirectoryTree("C:\\Base\\BackUp"), kOk);
  EXPECT_FALSE(fs.Exists("C:\\Base\\BackUp\\1"));
  EXPECT_FALSE(fs.Exists("C:\\Base\\BackUp\\2\\free.dat"));
  EXPECT_TRUE(fs.Exists("C:\\Base\\BackUp\\2\\held.dat"));

  fs.SetHolder("C:\\Base\\BackUp\\2\\held.dat", MemoryFileSystem::Holder::kNone);
  EXPECT_EQ(fs.DeleteDirectoryTree("C:\\Base\\BackUp"), kOk);
  EXPECT_FALSE(fs.Exists("C:\\Base\\BackUp"));
  EXPECT_TRUE(fs.Exists("C:\\Base\\DBF\\Mask.dat"));
  EXPECT_NE(fs.DeleteDirectoryTree("C:\\Base\\BackUp"), kOk);
}

TEST(MemoryFileSystemPaths, RelativePathsStartAtTheCurrentDirectory) {
  MemoryFileSystem fs(MemoryFileSystem::Style::kPosix);
  EXPECT_EQ(fs.Separator(), "/");
  EXPECT_EQ(fs.ProgramDirectory(), "/base/");
  fs.AddFile("/work/Files/MaskObj.dat", "template");
  fs.SetCurrentDirectory("/work/");
  ErrorCode code = kOk;
  EXPECT_EQ(ReadAll(fs, "Files/MaskObj.dat", code), "template");
  EXPECT_EQ(ReadAll(fs, "./Files/../Files/MaskObj.dat", code), "template");
  // A backslash is an ordinary character here.
  EXPECT_FALSE(fs.FileExists("Files\\MaskObj.dat"));
  EXPECT_EQ(fs.TakeSnapshot(),
            (MemoryFileSystem::Snapshot{{"/work/", {true, ""}},
                                        {"/work/Files/", {true, ""}},
                                        {"/work/Files/MaskObj.dat", {false, "template"}}}));
}

}  // namespace
}  // namespace o2t
