// The in-memory file system: the FileSystem contract in both path styles,
// and the Windows rules beyond it that the conversion's tests rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "platform/PathEntries.h"
#include "platform/memory/FaultInjectingFileSystem.h"
#include "platform/memory/MemoryFileSystem.h"
#include "tests/platform/DirectoryContract.h"
#include "tests/platform/FileSystemContract.h"

namespace o2t {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using Time = MemoryFileSystem::Time;

// A MemoryFileSystem as the disk of the contract: fixtures are made with its
// own setting-up calls, and another program's hold with its holders. The
// files are reached directly or through fault injection that injects nothing.
class MemoryDisk final : public ContractDisk {
 public:
  // The root ends in a separator in both styles, so a bare name can be appended to it and
  // EntryNames can cut it off as a prefix.
  MemoryDisk(MemoryFileSystem::Style style, MemoryFileSystem::Mapping mapping,
             bool throughFaultInjection = false)
      : fs_(style),
        root_(style == MemoryFileSystem::Style::kWindows ? "C:\\Temp\\o2t\\" : "/tmp/o2t/") {
    fs_.SetMapping(mapping);
    fs_.AddDirectory(fs_.ProgramDirectory());
    fs_.AddDirectory(root_);
    if (throughFaultInjection) faults_.emplace(fs_);
  }

  FileSystem& Files() override {
    // Only the code under test goes through the wrapper; the fixture calls below go straight to
    // fs_, whichever backend runs.
    if (faults_) return *faults_;
    return fs_;
  }
  // The separator decides windowsNames, so one class serves both styles, while the case rule for
  // work files holds in the POSIX style too. Traits not named here keep their defaults, and C++20
  // wants the named ones in the order of their declaration.
  DiskTraits Traits() const override {
    return {// Names match as on Windows, but only ASCII letters without regard
            // to case, and a read-only leftover blocks its target.
            .workFileNamesIgnoreCase = true,
            .windowsNames = fs_.Separator() == "\\",
            .nonAsciiLettersIgnoreCase = false,
            .replacesReadOnlyLeftoverTemporaryFile = false,
            .mapsFiles = true,
            .treeRemovalGoesOnPastAFailure = true};
  }
  const std::string& Root() const override { return root_; }

  void WriteFile(const std::string& path, std::string_view bytes) override {
    fs_.AddFile(path, bytes);
  }
  std::optional<std::string> ReadFile(const std::string& path) override {
    // A path held through HoldExclusively reads as absent without asking fs_, until the hold's
    // deleter takes it out of held_.
    if (held_.contains(path)) return std::nullopt;
    return fs_.ReadFile(path);
  }
  void MakeDirectory(const std::string& path) override { fs_.AddDirectory(path); }
  void RemoveAll(const std::string& path) override {
    if (fs_.Exists(path)) fs_.Remove(path);
  }
  std::vector<std::string> EntryNames(const std::string& directory) override {
    std::vector<std::string> names;
    for (const auto& [path, entry] : fs_.TakeSnapshot()) {
      // The directory's own entry must be skipped: its name would be empty, and pop_back on an
      // empty string is undefined.
      if (!path.starts_with(directory) || path.size() == directory.size()) continue;
      std::string name = path.substr(directory.size());
      // Snapshot paths of directories end in a separator. It has to go before the search below, or
      // no subdirectory would ever be listed.
      if (entry.isDirectory) name.pop_back();
      if (name.find(fs_.Separator()) == std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void SetReadOnly(const std::string& path) override { fs_.SetReadOnly(path, true); }
  bool SetHidden(const std::string& path) override {
    fs_.SetHidden(path, true);
    return true;
  }
  void SetLastWriteYear(const std::string& path, int year) override {
    // Noon in the middle of June is months away from either end of the year, so no time zone
    // offset can move it into another year.
    fs_.SetLastWriteTime(
        path, std::chrono::sys_days{std::chrono::year{year} / 6 / 15} + std::chrono::hours{12});
  }
  std::optional<unsigned> PermissionBits(const std::string&) override { return std::nullopt; }
  void SetPermissionBits(const std::string&, unsigned) override {}
  // The returned pointer owns nothing: it carries this only to be non-null, and its deleter ends
  // the hold when the last copy goes. It must therefore be dropped before the disk is destroyed.
  // held_ does not count holds, so a path takes one at a time.
  std::shared_ptr<void> HoldExclusively(const std::string& path) override {
    fs_.SetHolder(path, MemoryFileSystem::Holder::kExclusive);
    held_.insert(path);
    return std::shared_ptr<void>(this, [this, path](void*) {
      fs_.SetHolder(path, MemoryFileSystem::Holder::kNone);
      held_.erase(path);
    });
  }
  bool WriteFileWithRawName(const std::string&, std::string_view, std::string_view) override {
    return false;
  }
  bool MakeDirectoryLink(const std::string&, const std::string&) override { return false; }
  // The whole file system holds no more than `bytes` of file contents.
  std::shared_ptr<void> MountSmallDisk(const std::string&, unsigned bytes) override {
    // The path argument is ignored because the limit covers the whole file system; dropping the
    // returned pointer lifts it again.
    fs_.SetCapacity(bytes);
    return std::shared_ptr<void>(this, [this](void*) { fs_.SetCapacity(std::nullopt); });
  }

 private:
  // Declared before faults_, which is built on it, so that it is destroyed after it.
  MemoryFileSystem fs_;
  std::optional<FaultInjectingFileSystem> faults_;
  std::string root_;
  // Paths exactly as given to HoldExclusively; ReadFile finds a hold only under the same spelling.
  std::set<std::string> held_;
};

// Windows paths with mapped bytes that outlive a replacement; POSIX paths
// with mapped bytes that a replacement would write over; the Windows paths
// again through fault injection, which must change nothing.
const ContractBackend kMemoryBackends[] = {
    ContractBackend{"WindowsStyle",
                    [] {
                      // Each call makes a new disk with its own file system, so no two disks share
                      // files, holders or a capacity limit.
                      return std::unique_ptr<ContractDisk>(
                          new MemoryDisk(MemoryFileSystem::Style::kWindows,
                                         MemoryFileSystem::Mapping::kSurvivesReplacement));
                    }},
    ContractBackend{"PosixStyle",
                    [] {
                      return std::unique_ptr<ContractDisk>(
                          new MemoryDisk(MemoryFileSystem::Style::kPosix,
                                         MemoryFileSystem::Mapping::kWrittenOverInPlace));
                    }},
    ContractBackend{"WindowsStyleThroughFaultInjection", [] {
                      return std::unique_ptr<ContractDisk>(
                          new MemoryDisk(MemoryFileSystem::Style::kWindows,
                                         MemoryFileSystem::Mapping::kSurvivesReplacement,
                                         /*throughFaultInjection=*/true));
                    }}};

// Both suites draw on the same array, so a backend added there runs the file and the directory
// contract alike.
INSTANTIATE_TEST_SUITE_P(Memory, FileSystemContractTest, testing::ValuesIn(kMemoryBackends),
                         ContractBackendName);
INSTANTIATE_TEST_SUITE_P(Memory, DirectoryContractTest, testing::ValuesIn(kMemoryBackends),
                         ContractBackendName);

class MemoryFileSystemTest : public testing::Test {
 protected:
  MemoryFileSystemTest() {
    fs.AddDirectory("C:\\Base\\DBF");
    fs.AddFile("C:\\Base\\DBF\\Mask.dat", "old");
  }
  MemoryFileSystem fs;
};

// A year begins at midnight: the last second of the one before is still it.
TEST_F(MemoryFileSystemTest, LastWriteYearChangesAtMidnight) {
  const std::string file = "C:\\Base\\DBF\\Mask.dat";
  const struct {
    Time time;
    int year;
  } cases[] = {
      {sys_days{std::chrono::year{1979} / 12 / 31} + 23h + 59min + 59s, 1979},
      {sys_days{std::chrono::year{1980} / 1 / 1}, 1980},
      {sys_days{std::chrono::year{2107} / 12 / 31} + 23h + 59min + 59s, 2107},
      {sys_days{std::chrono::year{2108} / 1 / 1}, 2108},
  };
  // Stamps one second apart on either side of New Year also catch a time zone shift: an hour added
  // would turn the 1979 stamp into 1980, and an hour taken off would turn 1980 into 1979.
  for (const auto& c : cases) {
    fs.SetLastWriteTime(file, c.time);
    EXPECT_EQ(fs.LastWriteYear(file), c.year) << c.time.time_since_epoch().count();
  }
}

// The flags and holders that only this file system can set up; read-only,
// hidden and exclusively held targets are part of the contract.
TEST_F(MemoryFileSystemTest, SystemFilesAndFilesReadByOthersAreNotReplaced) {
  const std::string file = "C:\\Base\\DBF\\Mask.dat";
  const struct {
    const char* what;
    void (*protect)(MemoryFileSystem&, const std::string&);
    ErrorCode code;
  } cases[] = {
      {"system", [](MemoryFileSystem& m, const std::string& p) { m.SetSystem(p, true); },
       kAccessDenied},
      {"read by others",
       [](MemoryFileSystem& m, const std::string& p) {
         m.SetHolder(p, MemoryFileSystem::Holder::kReadersAllowed);
       },
       kSharingViolation},
  };
  for (const auto& c : cases) {
    // A new file system for each case keeps one protection from leaking into the next; the
    // fixture's own fs is not used here.
    MemoryFileSystem m;
    m.AddFile(file, "old");
    c.protect(m, file);
    // Taken after the protection is set, so that the comparison at the end sees only what the
    // refused attempts did, such as changed contents or a temporary file left behind.
    const MemoryFileSystem::Snapshot before = m.TakeSnapshot();
    EXPECT_EQ(CheckReplaceableByPath(m, file), c.code) << c.what;
    EXPECT_EQ(ReplaceWith(m, file, "new"), c.code) << c.what;
    EXPECT_EQ(CreateEmptyFileByPath(m, file), c.code) << c.what;
    m.AddFile("C:\\Base\\DBF\\staged", "new");
    EXPECT_EQ(ReplaceFileByPath(m, "C:\\Base\\DBF\\staged", file, Durability::kDurable), c.code)
        << c.what;
    // The staged file is not in the earlier snapshot, so it has to go before the two are compared.
    m.Remove("C:\\Base\\DBF\\staged");
    EXPECT_EQ(m.TakeSnapshot(), before) << c.what;
  }
}

TEST_F(MemoryFileSystemTest, ReadingIsRefusedOnlyByAnExclusiveHolder) {
  const std::string file = "C:\\Base\\DBF\\Mask.dat";
  ErrorCode code = kOk;
  fs.SetHolder(file, MemoryFileSystem::Holder::kReadersAllowed);
  EXPECT_EQ(ReadAll(fs, file, code), "old");
  // Read, not deleted.
  EXPECT_FALSE(fs.DeleteFile(file));
  EXPECT_EQ(fs.ReadFile(file), "old");
  fs.SetHolder(file, MemoryFileSystem::Holder::kExclusive);
  // The returned bytes are ignored, since the refusal is reported through code.
  ReadAll(fs, file, code);
  EXPECT_EQ(code, kSharingViolation);
}

TEST_F(MemoryFileSystemTest, OwnOpenInputBlocksReplacementUntilClosed) {
  const std::string file = "C:\\Base\\DBF\\Mask.dat";
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs.OpenInput(file, in), kOk);
  // While in is alive the file counts as in use, and the test's own reader causes the same error
  // as another program's holder.
  EXPECT_EQ(ReplaceWith(fs, file, "new"), kSharingViolation);
  EXPECT_FALSE(fs.DeleteFile(file));
  // Destroying the InputFile is what closes it; the same replacement then succeeds.
  in.reset();
  EXPECT_EQ(ReplaceWith(fs, file, "new"), kOk);
}

// The temporary file shows what is written before the commit, and a
// deferred replacement stays unflushed until its directory is flushed.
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
  // The file is listed under its final path, not under the temporary one it was written to.
  EXPECT_EQ(fs.UnflushedFiles(), std::vector<std::string>{file});
  EXPECT_EQ(SyncDirectoryByPath(fs, "C:\\Base\\DBF\\"), kOk);
  EXPECT_TRUE(fs.UnflushedFiles().empty());
}

TEST_F(MemoryFileSystemTest, ListingTakesEveryMatchingEntryInCreationOrder) {
  fs.AddFile("C:\\Base\\DBF\\b.DAT", "");
  fs.AddDirectory("C:\\Base\\DBF\\dir.dat");
  fs.AddFile("C:\\Base\\DBF\\a.dat", "");
  fs.AddFile("C:\\Base\\DBF\\a.data", "");
  fs.AddFile("C:\\Base\\DBF\\a.bin", "");
  fs.AddFile("C:\\Base\\DBF\\a.dat.o2t~", "");
  fs.SetHidden("C:\\Base\\DBF\\a.dat", true);
  // Joins the names in the order listed, with a slash after directories, so one string comparison
  // checks selection, order and kind together.
  const auto names = [this](const char* suffix) {
    std::vector<DirectoryEntry> entries;
    EXPECT_TRUE(fs.ListDirectory("C:\\Base\\DBF\\", suffix, entries));
    std::string joined;
    for (const DirectoryEntry& e : entries) joined += e.name + (e.isDirectory ? "/ " : " ");
    return joined;
  };
  // Mask.dat comes first because the fixture made it. b.DAT matches without regard to case, and
  // the directory and the hidden file count too; a.data and a.dat.o2t~ do not end in the suffix.
  EXPECT_EQ(names(".dat"), "Mask.dat b.DAT dir.dat/ a.dat ");
  fs.SetListingOrder(MemoryFileSystem::ListingOrder::kReverse);
  EXPECT_EQ(names(".dat"), "a.dat dir.dat/ b.DAT Mask.dat ");
  fs.SetListingOrder(MemoryFileSystem::ListingOrder::kCreation);
  // Windows also matches a pattern against 8.3 short names, where the extension is cut to three
  // characters: a.data becomes a .DAT file and joins the list. The extension of a.dat.o2t~ is cut
  // to .O2T, so that file stays out.
  fs.SetShortNameMatching(true);
  EXPECT_EQ(names(".dat"), "Mask.dat b.DAT dir.dat/ a.dat a.data ");
}

TEST(MemoryFileSystemPaths, RelativePathsStartAtTheCurrentDirectory) {
  MemoryFileSystem fs(MemoryFileSystem::Style::kPosix);
  EXPECT_EQ(fs.Separator(), "/");
  EXPECT_EQ(fs.ProgramDirectory(), "/base/");
  fs.AddFile("/work/Files/MaskObj.dat", "template");
  fs.SetCurrentDirectory("/work/");
  ErrorCode code = kOk;
  // All eight characters come back although the last argument is 3, so that argument does not
  // limit the result.
  EXPECT_EQ(ReadAll(fs, "Files/MaskObj.dat", code, 3), "template");
  EXPECT_EQ(ReadAll(fs, "./Files/../Files/MaskObj.dat", code, 3), "template");
  // A backslash is an ordinary character here.
  EXPECT_FALSE(fs.LastWriteYear("Files\\MaskObj.dat"));
  // The snapshot must match in full: AddFile made both parent directories, and the lookups above
  // added nothing. The extra parentheses keep the commas inside the braces from splitting the
  // macro's arguments.
  EXPECT_EQ(fs.TakeSnapshot(),
            (MemoryFileSystem::Snapshot{{"/work/", {true, ""}},
                                        {"/work/Files/", {true, ""}},
                                        {"/work/Files/MaskObj.dat", {false, "template"}}}));
}

}  // namespace
}  // namespace o2t

namespace o2t {
namespace {

// Far deeper than a recursion on the stack would go: checked, then
// removed, with a held file in the middle of the way first keeping it.
TEST(MemoryTreeRemoval, ChecksAndRemovesATreeDeeperThanAnyStack) {
  MemoryFileSystem fs(MemoryFileSystem::Style::kPosix);
  std::string path = "/base/BackUp";
  std::string middle;
  // Each level adds two characters, so the final path has 12 + 2 * 20000 = 40012. The held file
  // goes into the directory made at level 10000, with 9999 more below it.
  for (int level = 0; level < 20000; ++level) {
    path += "/d";
    if (level == 10000) middle = path + "/held.dat";
  }
  fs.AddDirectory(path);
  fs.AddFile(middle, "held");
  fs.AddFile(path + "/last.dat", "last");
  fs.SetHolder(middle, MemoryFileSystem::Holder::kReadersAllowed);
  EXPECT_EQ(CheckTreeRemovableByPath(fs, "/base/BackUp"), kSharingViolation);
  // A failed removal still takes what it can: last.dat, far below the held file, is gone
  // afterwards, while held.dat keeps its contents and its place. This is what
  // treeRemovalGoesOnPastAFailure promises in MemoryDisk.
  EXPECT_EQ(fs.DeleteDirectoryTree("/base/BackUp"), kSharingViolation);
  EXPECT_EQ(fs.ReadFile(middle), "held");
  EXPECT_FALSE(fs.Exists(path + "/last.dat"));
  // With the holder gone, the second removal starts from the partly emptied tree and must finish
  // it, including the top directory.
  fs.SetHolder(middle, MemoryFileSystem::Holder::kNone);
  EXPECT_EQ(CheckTreeRemovableByPath(fs, "/base/BackUp"), kOk);
  EXPECT_EQ(fs.DeleteDirectoryTree("/base/BackUp"), kOk);
  EXPECT_FALSE(fs.Exists("/base/BackUp"));
}

}  // namespace
}  // namespace o2t
