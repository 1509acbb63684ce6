// Tests of finding the parts of a base and of the legacy clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "conversion/BaseLocations.h"
#include "platform/TextEncoding.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::kDataDir;
using testing::RecordingShell;
using Snapshot = MemoryFileSystem::Snapshot;

// The program directory comes in with its separator at the end and is glued on as it is. The data
// directory keeps a trailing separator, so a file name can be appended directly; the backup
// directory has none, so its users must add one, as in kBackupDir + "\\old.dat".
TEST(LocateBase, PathsFollowTheProgramDirectory) {
  const BaseLocations windows = LocateBase("C:\\Base\\", "\\");
  EXPECT_EQ(windows.dataDir, "C:\\Base\\DBF\\");
  EXPECT_EQ(windows.backupDir, "C:\\Base\\BackUp");
  EXPECT_EQ(windows.markerFile, "C:\\Base\\DBF\\Delen.bin");
  const BaseLocations posix = LocateBase("/srv/base/", "/");
  EXPECT_EQ(posix.dataDir, "/srv/base/DBF/");
  EXPECT_EQ(posix.backupDir, "/srv/base/BackUp");
  EXPECT_EQ(posix.markerFile, "/srv/base/DBF/Delen.bin");
}

TEST(RenameLegacyFiles, WithoutDataDirectoryNothingChanges) {
  MemoryFileSystem fs;
  // The legacy name lies in the program directory itself, not in DBF, so it must not be touched
  // even though the name matches.
  fs.AddFile("C:\\Base\\Mask.bin", "x");
  fs.AddDirectory(testing::kBackupDir);
  const Snapshot before = fs.TakeSnapshot();
  RecordingShell shell;
  TForm1 form(fs, shell);
  form.FormCreate();
  EXPECT_EQ(fs.TakeSnapshot(), before);
  // The locations are filled in by FormCreate even when there is no data directory to work on.
  EXPECT_EQ(form.Locations().dataDir, kDataDir);
  EXPECT_EQ(form.Locations().backupDir, testing::kBackupDir);
  EXPECT_EQ(form.Locations().markerFile, testing::kMarker);
}

TEST(RenameLegacyFiles, SevenFilesTakeTheirNewNames) {
  // Five files change their extension from .bin to .dat; the last two get another name and keep
  // .bin.
  const std::pair<std::string, std::string> moves[] = {
      {"Mask.bin", "Mask.dat"},           {"MaskC.bin", "MaskC.dat"},
      {"MaskGraph.bin", "MaskGraph.dat"}, {"MaskHistory.bin", "MaskHistory.dat"},
      {"MaskObj.bin", "MaskObj.dat"},     {"CmBox0.bin", "Object.bin"},
      {"CmBoxVS.bin", "Vneshka.bin"},
  };
  MemoryFileSystem fs;
  // Each file's content names its legacy name, so two moves that got swapped would show up in the
  // content check below.
  for (const auto& [legacy, renamed] : moves) fs.AddFile(kDataDir + legacy, "bytes of " + legacy);
  RenameLegacyFiles(fs, LocateBase(testing::kProgramDir, "\\"));
  for (const auto& [legacy, renamed] : moves) {
    EXPECT_FALSE(fs.Exists(kDataDir + legacy)) << legacy;
    EXPECT_EQ(fs.ReadFile(kDataDir + renamed), "bytes of " + legacy) << renamed;
    // Finding a file by path does not prove its spelling where names ignore letter case, so the
    // name as stored is compared as well.
    EXPECT_EQ(fs.StoredName(kDataDir + renamed), renamed) << "spelt as in the table";
  }
}

// The Latin C is written as \x43 because C is itself a hexadecimal digit: placed directly after
// \xDB it would be read as part of that escape.
TEST(RenameLegacyFiles, FourLegacyTablesAreRemoved) {
  // The names as their Windows-1251 bytes; the last letter of
  // the second and fourth is the Latin C.
  const std::string names[] = {
      "\xCE\xC1\xDA\xC5\xCA\xD2\xDB.dat",
      "\xCE\xC1\xDA\xC5\xCA\xD2\xDB\x43.dat",
      "\xC2\xCD\xC5\xD8\xCD\xC8\xC5\x20\xD1\xC2\xDF\xC7\xC8.dat",
      "\xC2\xCD\xC5\xD8\xCD\xC8\xC5\x20\xD1\xC2\xDF\xC7\xC8\x43.dat",
  };
  MemoryFileSystem fs;
  // The table holds Windows-1251 bytes while the file system takes its paths in UTF-8, so each
  // name is converted before it is added.
  for (const std::string& name : names) fs.AddFile(kDataDir + Cp1251ToUtf8(name), "legacy");
  // An ordinary table with the same extension shows that the removal goes by the whole name and
  // not by .dat.
  fs.AddFile(kDataDir + "Keep.dat", "table");
  RenameLegacyFiles(fs, LocateBase(testing::kProgramDir, "\\"));
  std::vector<std::string> files;
  for (const auto& [path, entry] : fs.TakeSnapshot()) {
    // The snapshot lists directories too, so they are skipped and the comparison is about files
    // alone.
    if (!entry.isDirectory) files.push_back(path);
  }
  EXPECT_EQ(files, std::vector<std::string>{kDataDir + "Keep.dat"});
}

// The legacy program sees a file only when its last write falls in the
// years of an MS-DOS date, to the second.
TEST(RenameLegacyFiles, OnlyFilesWithAnMsDosDateCount) {
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  // The cases sit on both edges of the range, one second apart: 1979-12-31 23:59:59 is out and
  // 1980-01-01 00:00:00 is in; 2107-12-31 23:59:59 is in and 2108-01-01 00:00:00 is out.
  const struct {
    MemoryFileSystem::Time written;
    bool renamed;
  } cases[] = {
      {sys_days{std::chrono::year{1979} / 12 / 31} + 23h + 59min + 59s, false},
      {sys_days{std::chrono::year{1980} / 1 / 1}, true},
      {sys_days{std::chrono::year{2107} / 12 / 31} + 23h + 59min + 59s, true},
      {sys_days{std::chrono::year{2108} / 1 / 1}, false},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    fs.AddFile(kDataDir + "Mask.bin", "legacy");
    fs.SetLastWriteTime(kDataDir + "Mask.bin", c.written);
    // A table due for removal gets the same date as the file due for renaming, so one pass checks
    // that both kinds of clean-up follow the same date rule.
    const std::string removed = kDataDir + Cp1251ToUtf8("\xCE\xC1\xDA\xC5\xCA\xD2\xDB.dat");
    fs.AddFile(removed, "legacy table");
    fs.SetLastWriteTime(removed, c.written);
    RenameLegacyFiles(fs, LocateBase(testing::kProgramDir, "\\"));
    // The raw tick count since the epoch serves as the label that tells the cases apart in a
    // failure message.
    const auto at = c.written.time_since_epoch().count();
    EXPECT_EQ(fs.Exists(kDataDir + "Mask.dat"), c.renamed) << at;
    // Old and new name must be opposites: a file that counts has moved, not been copied, and one
    // that doesn't count stays under its old name.
    EXPECT_EQ(fs.Exists(kDataDir + "Mask.bin"), !c.renamed) << at;
    EXPECT_EQ(fs.Exists(removed), !c.renamed) << at;
  }
}

// Cases in which a legacy file is left as it is.
struct KeptCase {
  std::string description;
  // Puts the case's entries into an empty file system; it runs before the snapshot, so whatever it
  // creates belongs to the state that must survive.
  std::function<void(MemoryFileSystem&)> prepare;
  std::string kept;  // the entry that must stay unchanged
};

TEST(RenameLegacyFiles, FilesThatDoNotCountAreLeftAlone) {
  const std::string objectsCyrillicEs = Cp1251ToUtf8("\xCE\xC1\xDA\xC5\xCA\xD2\xDB\xD1.dat");
  const KeptCase cases[] = {
      {"both the legacy and the new name exist",
       [](MemoryFileSystem& fs) {
         // The two files differ in content, so overwriting the current one with the legacy one
         // would be noticed, as would deleting either.
         fs.AddFile(kDataDir + "Mask.bin", "legacy");
         fs.AddFile(kDataDir + "Mask.dat", "current");
       },
       "Mask.dat"},
      {"a directory with a legacy name",
       [](MemoryFileSystem& fs) { fs.AddDirectory(kDataDir + "Mask.bin"); }, "Mask.bin"},
      {"a legacy file last written before 1980",
       [](MemoryFileSystem& fs) {
         fs.AddFile(kDataDir + "MaskGraph.bin", "old");
         fs.SetLastWriteTime(
             kDataDir + "MaskGraph.bin",
             MemoryFileSystem::Time{std::chrono::sys_days{std::chrono::year{1979} / 12 / 31}});
       },
       "MaskGraph.bin"},
      {"a legacy table named with the Cyrillic Es instead of the Latin C",
       [&](MemoryFileSystem& fs) { fs.AddFile(kDataDir + objectsCyrillicEs, "table"); },
       objectsCyrillicEs},
      {"a read-only legacy table",
       [](MemoryFileSystem& fs) {
         // This is the same name that is removed in FourLegacyTablesAreRemoved; the read-only
         // attribute alone makes the difference here.
         const std::string path = kDataDir + Cp1251ToUtf8("\xCE\xC1\xDA\xC5\xCA\xD2\xDB.dat");
         fs.AddFile(path, "table");
         fs.SetReadOnly(path, true);
       },
       Cp1251ToUtf8("\xCE\xC1\xDA\xC5\xCA\xD2\xDB.dat")},
  };
  for (const KeptCase& c : cases) {
    MemoryFileSystem fs;
    c.prepare(fs);
    // Comparing the whole tree, not just one entry, also catches an unexpected new file, such as a
    // renamed copy beside the kept one.
    const Snapshot before = fs.TakeSnapshot();
    RenameLegacyFiles(fs, LocateBase(testing::kProgramDir, "\\"));
    EXPECT_EQ(fs.TakeSnapshot(), before) << c.description;
  }
}

TEST(RenameLegacyFiles, NameInAnotherLetterCaseIsFoundAndTakesTheNewSpelling) {
  MemoryFileSystem fs;
  fs.AddFile(kDataDir + "mask.bin", "records");
  RenameLegacyFiles(fs, LocateBase(testing::kProgramDir, "\\"));
  EXPECT_FALSE(fs.Exists(kDataDir + "mask.bin"));
  // The capital M must come from the table of new names: the file found was spelt "mask.bin", so
  // merely changing its extension would give "mask.dat".
  EXPECT_EQ(fs.StoredName(kDataDir + "Mask.dat"), "Mask.dat");
  EXPECT_EQ(fs.ReadFile(kDataDir + "Mask.dat"), "records");
}

// Where names are not Windows's, each legacy name is found in one listing
// of the data directory by the backend's rule: ASCII letters in any case,
// names that are not UTF-8 read as Windows-1251.
TEST(RenameLegacyFiles, PosixNamesInAnotherSpellingAreFoundInTheListing) {
  const std::string dataDir = "/base/DBF/";
  // An empty new name marks a table that is to be removed, and the loop below then skips the
  // checks of the renamed file.
  const struct {
    std::string description;
    std::string listed;   // the legacy file as the disk spells it
    std::string renamed;  // its new name, or empty for a removed table
  } cases[] = {
      {"a move in capitals", "MASK.BIN", "Mask.dat"},
      {"a move in small letters", "cmboxvs.bin", "Vneshka.bin"},
      {"a removed table with its Latin letters in capitals",
       Cp1251ToUtf8("\xCE\xC1\xDA\xC5\xCA\xD2\xDB\x43.DAT"), ""},
      {"a removed table under its Windows-1251 name",
       "\xC2\xCD\xC5\xD8\xCD\xC8\xC5\x20\xD1\xC2\xDF\xC7\xC8.dat", ""},
  };
  for (const auto& c : cases) {
    // The POSIX style brings in the search through a listing; the default style, used by the tests
    // above, finds each name by path.
    MemoryFileSystem fs(MemoryFileSystem::Style::kPosix);
    fs.AddFile(dataDir + c.listed, "legacy");
    fs.AddFile(dataDir + "Keep.dat", "table");
    RenameLegacyFiles(fs, LocateBase("/base/", "/"));
    EXPECT_FALSE(fs.Exists(dataDir + c.listed)) << c.description;
    if (!c.renamed.empty()) {
      EXPECT_EQ(fs.ReadFile(dataDir + c.renamed), "legacy") << c.description;
      EXPECT_EQ(fs.StoredName(dataDir + c.renamed), c.renamed) << c.description;
    }
    // The neighbour must survive every case, so a looser comparison of names may not sweep in
    // other tables.
    EXPECT_EQ(fs.ReadFile(dataDir + "Keep.dat"), "table") << c.description;
  }
}

// A legacy name is asked of the file system only where the listing holds
// it; where names are Windows's, the system's own rule finds each by path.
TEST(RenameLegacyFiles, LegacyNamesAreAskedByPathOnlyWhereNamesIgnoreCase) {
  const struct {
    MemoryFileSystem::Style style;
    std::string programDir;
    bool askedByPath;
  } cases[] = {
      {MemoryFileSystem::Style::kPosix, "/base/", false},
      {MemoryFileSystem::Style::kWindows, testing::kProgramDir, true},
  };
  for (const auto& c : cases) {
    MemoryFileSystem memory(c.style);
    const BaseLocations locations = LocateBase(c.programDir, memory.Separator());
    // The table makes the data directory exist, without which the clean-up does nothing at all.
    // Its name is not a legacy one, so the POSIX listing offers nothing worth asking about.
    memory.AddFile(locations.dataDir + "T1.dat", "table");
    FaultInjectingFileSystem fs(memory);
    RenameLegacyFiles(fs, locations);
    const auto& log = fs.OperationLog();
    // A log entry is the operation's name, a space and its object. The space in the prefix keeps a
    // longer operation name from matching.
    const auto asked = std::ranges::count_if(
        log, [](const std::string& operation) { return operation.starts_with("LastWriteYear "); });
    // Eleven is the seven names to move plus the four to remove, each asked for its last write
    // year once, though none of them is there.
    EXPECT_EQ(asked, c.askedByPath ? 11 : 0) << locations.dataDir;
  }
}

// A listing that fails tells nothing of what is there: each legacy name is
// then asked by path, as where no listing is made.
TEST(RenameLegacyFiles, FailedListingFallsBackToAskingEachName) {
  const std::string dataDir = "/base/DBF/";
  // Shared by both runs below: the operation's index found in the first is valid in the second
  // because both start from the same tree.
  const auto prepare = [&](MemoryFileSystem& memory) {
    memory.AddFile(dataDir + "maskgraph.BIN", "legacy");
    memory.AddFile(dataDir + Cp1251ToUtf8("\xCE\xC1\xDA\xC5\xCA\xD2\xDB.dat"), "removed");
  };
  // Opening the directory and reading its entries can fail separately, and either failure has to
  // lead to the same fallback.
  for (const std::string failed : {"OpenDirectory ", "List "}) {
    std::uint64_t failAt = 0;
    {
      // A run without faults on a throwaway copy records the operations, to learn at which index
      // the one that shall fail comes.
      MemoryFileSystem memory(MemoryFileSystem::Style::kPosix);
      prepare(memory);
      FaultInjectingFileSystem probe(memory);
      RenameLegacyFiles(probe, LocateBase("/base/", "/"));
      const auto& log = probe.OperationLog();
      const auto at = std::ranges::find_if(
          log, [&](const std::string& operation) { return operation.starts_with(failed); });
      ASSERT_NE(at, log.end()) << failed;
      // The distance from the start of the log is a zero-based index, which is what FailAt takes.
      failAt = static_cast<std::uint64_t>(at - log.begin());
    }
    MemoryFileSystem memory(MemoryFileSystem::Style::kPosix);
    prepare(memory);
    FaultInjectingFileSystem fs(memory);
    fs.FailAt(failAt, kAccessDenied);
    // The result is false although both legacy files were dealt with, so false does not mean that
    // nothing was changed.
    EXPECT_FALSE(RenameLegacyFiles(fs, LocateBase("/base/", "/"))) << failed;
    // The stored name differs from "MaskGraph.bin" in letter case, so the lookup by path has to
    // bridge that without the listing's help.
    EXPECT_EQ(memory.ReadFile(dataDir + "MaskGraph.dat"), "legacy") << failed;
    EXPECT_FALSE(memory.Exists(dataDir + "maskgraph.BIN")) << failed;
    EXPECT_FALSE(memory.Exists(dataDir + Cp1251ToUtf8("\xCE\xC1\xDA\xC5\xCA\xD2\xDB.dat")))
        << failed;
  }
}

}  // namespace
}  // namespace o2t
