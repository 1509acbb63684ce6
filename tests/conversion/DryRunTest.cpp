// Tests of the dry run: the real run's verdict, with nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "conversion/DryRun.h"
#include "conversion/Journal.h"
#include "conversion/PreviewFileSystem.h"
#include "conversion/WorkFiles.h"
#include "platform/PathEntries.h"

namespace o2t {
namespace {

using testing::kBackupDir;
using testing::kDataDir;
using testing::kMarker;
using testing::SampleBase;
using testing::StartProgram;

std::optional<ErrorCode> StopCode(const DryRunReport& report) {
  if (!report.stop) return std::nullopt;
  try {
    std::rethrow_exception(report.stop);
  } catch (const EInOutError& error) {
    return error.Code();
  }
}

std::string StopDetail(const DryRunReport& report) {
  try {
    std::rethrow_exception(report.stop);
  } catch (const EInOutError& error) {
    return error.Detail();
  }
}

std::optional<RunOutcome> Foretold(const DryRunReport& report) {
  switch (report.verdict) {
    case DryRunReport::Verdict::kConverts:
    case DryRunReport::Verdict::kFinishesInterrupted:
      return RunOutcome::kConverted;
    case DryRunReport::Verdict::kRefused:
      return RunOutcome::kRefused;
    case DryRunReport::Verdict::kStops:
      break;
  }
  return std::nullopt;
}

struct BaseCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> change;  // after the sample base is added
};

// Bases on which the real run converts, refuses or stops for every reason
// it checks before the commit.
const std::vector<BaseCase> kBases = {
    {"sample", [](MemoryFileSystem&) {}},
    {"converted", [](MemoryFileSystem& fs) { fs.AddFile(kMarker, ""); }},
    // Refused as converted: no template is needed for that.
    {"converted, no template",
     [](MemoryFileSystem& fs) {
       fs.AddFile(kMarker, "");
       fs.Remove(testing::kTemplate);
     }},
    {"no data directory", [](MemoryFileSystem& fs) { fs.Remove("C:\\Base\\DBF"); }},
    {"read-only table",
     [](MemoryFileSystem& fs) { fs.SetReadOnly(kDataDir + "Etalon.dat", true); }},
    {"legacy table read-only",
     [](MemoryFileSystem& fs) { fs.SetReadOnly(kDataDir + "MaskGraph.bin", true); }},
    {"device",
     [](MemoryFileSystem& fs) {
       fs.AddFile(kDataDir + "com1.dat", "");
       fs.SetDevice(kDataDir + "com1.dat", true);
     }},
    {"directory named like a table",
     [](MemoryFileSystem& fs) { fs.AddDirectory(kDataDir + "Archive.dat"); }},
    {"table held open",
     [](MemoryFileSystem& fs) {
       fs.SetHolder(kDataDir + "History.dat", MemoryFileSystem::Holder::kExclusive);
     }},
    {"directory named like the marker", [](MemoryFileSystem& fs) { fs.AddDirectory(kMarker); }},
    {"backup held open",
     [](MemoryFileSystem& fs) {
       fs.SetHolder(kBackupDir + "\\backup.log", MemoryFileSystem::Holder::kExclusive);
     }},
    {"leftovers of a stopped run",
     [](MemoryFileSystem& fs) {
       fs.AddFile(kDataDir + StagedFileName(0), "half");
       fs.AddFile(kDataDir + "Etalon.dat" + std::string(kTemporarySuffix), "half");
     }},
    {"no template", [](MemoryFileSystem& fs) { fs.Remove(testing::kTemplate); }},
    {"a directory where the template is",
     [](MemoryFileSystem& fs) {
       fs.Remove(testing::kTemplate);
       fs.AddDirectory(testing::kTemplate);
     }},
    {"base held by another start", [](MemoryFileSystem& fs) { fs.SetLocked(kDataDir, true); }},
    {"legacy table held open",
     [](MemoryFileSystem& fs) {
       fs.SetHolder(kDataDir + "MaskGraph.bin", MemoryFileSystem::Holder::kExclusive);
     }},
    {"converted, legacy table held open",
     [](MemoryFileSystem& fs) {
       fs.AddFile(kMarker, "");
       fs.SetHolder(kDataDir + "MaskGraph.bin", MemoryFileSystem::Holder::kExclusive);
     }},
    {"interrupted commit without a template",
     [](MemoryFileSystem& fs) {
       fs.AddFile(kDataDir + StagedFileName(0), "staged\r\n");
       WriteJournal(fs, kDataDir + std::string(kJournalName), {{StagedFileName(0), "Etalon.dat"}});
       fs.Remove(testing::kTemplate);
     }},
};

// The preview leaves the base exactly as it was and is never asked for a
// change it must refuse; its verdict and error are those of the real run
// that follows it on the same base.
TEST(DryRun, ChangesNothingAndForetellsTheRealRun) {
  for (const BaseCase& base : kBases) {
    SCOPED_TRACE(base.name);
    MemoryFileSystem fs;
    SampleBase().AddTo(fs);
    base.change(fs);
    const MemoryFileSystem::Snapshot before = fs.TakeSnapshot();

    const DryRunReport report = PreviewStart(fs, TForm1::TemplatePath(fs));
    EXPECT_EQ(fs.TakeSnapshot(), before);
    EXPECT_EQ(report.refusedChanges, 0u);

    const testing::StartResult real = StartProgram(fs);
    const std::optional<ErrorCode> realCode =
        real.error ? std::optional<ErrorCode>(real.error->Code()) : std::nullopt;
    EXPECT_EQ(StopCode(report), realCode);
    if (!real.error) {
      EXPECT_EQ(Foretold(report), real.outcome);
    } else {
      EXPECT_FALSE(report.problems.empty());
      // The file it names, by the name it has when the start stops.
      EXPECT_EQ(StopDetail(report), real.error->Detail());
    }
  }
}

TEST(DryRun, ReportsLegacyNamesTablesAndTheFinish) {
  MemoryFileSystem fs;
  const SampleBase sample;
  sample.AddTo(fs);
  const DryRunReport report = PreviewStart(fs, TForm1::TemplatePath(fs));
  ASSERT_EQ(report.verdict, DryRunReport::Verdict::kConverts);

  std::vector<std::string> moves;
  for (const auto& move : report.legacyMoves) moves.push_back(move.from + " > " + move.to);
  EXPECT_EQ(moves, (std::vector<std::string>{
                       kDataDir + "MaskGraph.bin > " + kDataDir + "MaskGraph.dat",
                       kDataDir + "MaskObj.bin > " + kDataDir + "MaskObj.dat",
                       kDataDir + "CmBox0.bin > " + kDataDir + "Object.bin",
                   }));
  ASSERT_EQ(report.legacyRemovals.size(), 1u);

  // The renamed tables are read under their new names, with their layouts;
  // the sizes after are those the real run writes.
  StartProgram(fs);
  ASSERT_EQ(report.tables.size(), 4u);
  EXPECT_EQ(report.tablesListed, 4u);
  for (const DryRunReport::Table& table : report.tables) {
    SCOPED_TRACE(table.name);
    const std::optional<std::string> written = fs.ReadFile(kDataDir + table.name);
    ASSERT_TRUE(written.has_value());
    // The template takes the place of "MaskObj.dat" after the conversion.
    if (table.name != "MaskObj.dat") {
      EXPECT_EQ(table.bytesAfter, written->size());
    }
    EXPECT_EQ(table.layout, ChooseColumnLayout(table.name));
  }
  const auto graph = std::find_if(report.tables.begin(), report.tables.end(),
                                  [](const auto& t) { return t.name == "MaskGraph.dat"; });
  ASSERT_NE(graph, report.tables.end());
  EXPECT_EQ(graph->columnsBefore, 27);
  EXPECT_EQ(graph->rows, 3);
  EXPECT_TRUE(report.removesBackup);
  EXPECT_EQ(report.templateBytes, sample.templateBytes.size());
  EXPECT_TRUE(report.spaceNeeded.has_value());
}

// A start that stops before the tables reads none, and a dry run says so
// instead of listing what it would do after them.
TEST(DryRun, StopBeforeTheTablesReadsNone) {
  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&)> change;
    bool busy;
  } cases[] = {
      {"no data directory", [](MemoryFileSystem& fs) { fs.Remove("C:\\Base\\DBF"); }, false},
      {"legacy table held open",
       [](MemoryFileSystem& fs) {
         fs.SetHolder(kDataDir + "MaskGraph.bin", MemoryFileSystem::Holder::kExclusive);
       },
       false},
      {"no template", [](MemoryFileSystem& fs) { fs.Remove(testing::kTemplate); }, false},
      {"base held by another start", [](MemoryFileSystem& fs) { fs.SetLocked(kDataDir, true); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    SampleBase().AddTo(fs);
    c.change(fs);
    const DryRunReport report = PreviewStart(fs, TForm1::TemplatePath(fs));
    EXPECT_EQ(report.verdict, DryRunReport::Verdict::kStops);
    EXPECT_FALSE(report.tablesRead);
    EXPECT_TRUE(report.tables.empty());
    EXPECT_EQ(report.busy, c.busy);
    // Another start's hold keeps a start from touching anything at all.
    if (c.busy) {
      EXPECT_TRUE(report.legacyMoves.empty() && report.legacyRemovals.empty());
    }
  }
}

TEST(DryRun, FindsEveryProblemAndStopsOnTheFirst) {
  MemoryFileSystem fs;
  SampleBase().AddTo(fs);
  fs.AddFile(kDataDir + "com1.dat", "");
  fs.SetDevice(kDataDir + "com1.dat", true);
  fs.SetReadOnly(kDataDir + "History.dat", true);
  fs.AddDirectory(kMarker);
  const DryRunReport report = PreviewStart(fs, TForm1::TemplatePath(fs));

  std::vector<std::string> problems;
  for (const auto& problem : report.problems) problems.push_back(problem.table);
  // The device when the tables are checked, the read-only table when it is
  // staged, the marker at the end; the tables between are still read.
  EXPECT_EQ(problems, (std::vector<std::string>{"com1.dat", "History.dat", ""}));
  EXPECT_EQ(report.tables.size(), 3u);
  EXPECT_EQ(StopCode(report), kAccessDenied);
  EXPECT_EQ(report.problems.front().error, report.stop);
}

// The view remembers moves and deletions and shows them; the file system
// beneath never changes, and every other change is refused.
TEST(PreviewFileSystem, ShowsMovesAndDeletionsAndRefusesOtherChanges) {
  MemoryFileSystem fs;
  fs.AddFile(kDataDir + "a.bin", "A");
  fs.AddFile(kDataDir + "b.dat", "B");
  fs.AddFile(kDataDir + "c.dat", "C");
  const MemoryFileSystem::Snapshot before = fs.TakeSnapshot();
  PreviewFileSystem view(fs);

  EXPECT_EQ(RenameWithoutReplacingByPath(view, kDataDir + "A.BIN", kDataDir + "a.dat"), kOk);
  EXPECT_EQ(RenameWithoutReplacingByPath(view, kDataDir + "b.dat", kDataDir + "c.dat"),
            kAlreadyExists);  // never replaces
  EXPECT_TRUE(view.DeleteFile(kDataDir + "B.DAT"));
  EXPECT_FALSE(view.DeleteFile(kDataDir + "b.dat"));  // gone already

  std::vector<DirectoryEntry> tables;
  ASSERT_TRUE(view.ListDirectory(kDataDir, ".dat", tables));
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : tables) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "c.dat"}));
  EXPECT_TRUE(view.LastWriteYear(kDataDir + "a.dat"));
  EXPECT_FALSE(view.LastWriteYear(kDataDir + "a.bin"));
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(view.OpenInput(kDataDir + "a.dat", in), kOk);
  char byte = 0;
  std::size_t got = 0;
  ASSERT_EQ(in->Read(&byte, 1, got), kOk);
  EXPECT_EQ(byte, 'A');

  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(view.OpenReplacement(kDataDir + "c.dat", Durability::kDurable, out), kOk);
  ASSERT_EQ(out->Write("12345", 5), kOk);
  ASSERT_EQ(out->Commit(), kOk);
  EXPECT_EQ(view.LastReplacementSize(), 5u);
  EXPECT_EQ(view.RefusedChanges(), 0u);

  EXPECT_NE(ReplaceFileByPath(view, kDataDir + "c.dat", kDataDir + "a.dat", Durability::kDurable),
            kOk);
  EXPECT_NE(SyncDirectoryByPath(view, kDataDir), kOk);
  EXPECT_NE(CreateEmptyFileByPath(view, kMarker), kOk);
  EXPECT_NE(view.DeleteDirectoryTree(kDataDir), kOk);
  EXPECT_NE(view.CreateDirectory(kDataDir + "new"), kOk);
  std::unique_ptr<Directory> data;
  ASSERT_EQ(view.OpenDirectory(kDataDir, data), kOk);
  EXPECT_NE(data->ApplyAttributes("a.bin", EntryAttributes{}), kOk);
  EXPECT_NE(data->CreateLink("a.bin", "link"), kOk);
  EXPECT_EQ(view.RefusedChanges(), 7u);
  // What only looks is answered by the file system beneath.
  std::uint64_t free = 0;
  EXPECT_EQ(view.FreeSpace(kDataDir, free), kOk);
  EXPECT_EQ(CheckTreeRemovableByPath(view, kDataDir), CheckTreeRemovableByPath(fs, kDataDir));
  EntryAttributes attributes;
  EXPECT_EQ(data->ReadAttributes("a.bin", attributes), kOk);
  EXPECT_EQ(view.RefusedChanges(), 7u);
  EXPECT_EQ(fs.TakeSnapshot(), before);
}

// A held directory of the view, and one it opens below, read what is
// beneath and change nothing there: files are written into nothing, a
// removal is only remembered, every other change is refused.
TEST(PreviewFileSystem, AHeldDirectoryNeverChangesTheDisk) {
  MemoryFileSystem fs;
  fs.AddFile(kDataDir + "a.dat", "A");
  fs.AddDirectory(kBackupDir);
  const MemoryFileSystem::Snapshot before = fs.TakeSnapshot();
  PreviewFileSystem view(fs);
  std::unique_ptr<Directory> data;
  ASSERT_EQ(view.OpenDirectory(kDataDir, data), kOk);
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(data->List(".dat", entries), kOk);
  ASSERT_EQ(entries.size(), 1u);
  std::unique_ptr<InputFile> in;
  EXPECT_EQ(data->OpenForReading("a.dat", in), kOk);

  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(data->CreateNew("new.dat", Durability::kDurable, out), kOk);
  ASSERT_EQ(out->Write("123", 3), kOk);
  ASSERT_EQ(out->Commit(), kOk);
  EXPECT_EQ(view.LastReplacementSize(), 3u);
  ASSERT_EQ(data->OpenInPlace("a.dat", out), kOk);
  ASSERT_EQ(out->Write("1", 1), kOk);
  ASSERT_EQ(out->Commit(), kOk);

  std::unique_ptr<Directory> below;
  ASSERT_EQ(data->OpenParent(below), kOk);
  EXPECT_NE(data->Rename("a.dat", *below, "moved.dat"), kOk);
  EXPECT_NE(below->Remove("DBF"), kOk);
  EXPECT_NE(below->CreateSubdirectory("made"), kOk);
  EXPECT_NE(below->Sync(), kOk);
  EXPECT_NE(data->Sync(), kOk);
  EXPECT_EQ(view.RefusedChanges(), 5u);

  // The directory opened by its path removes as the view does: the removal
  // is remembered, and its listing leaves the file out from then on.
  EXPECT_EQ(data->Remove("a.dat"), kOk);
  EXPECT_EQ(view.Deletions(), std::vector<std::string>{kDataDir + "a.dat"});
  ASSERT_EQ(data->List(".dat", entries), kOk);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(view.RefusedChanges(), 5u);
  EXPECT_EQ(fs.TakeSnapshot(), before);
}

// The base's own entries through a held directory of the view: reads show
// what the view moved or removed, a replacement is written into nothing,
// and every change of the disk (a staged file put in place, the marker,
// the removal of a tree) is refused.
TEST(PreviewFileSystem, EntriesOfAHeldDirectoryReadAsTheViewAndChangeNothing) {
  MemoryFileSystem fs;
  fs.AddFile(kDataDir + "legacy.bin", "L");
  fs.AddFile(kDataDir + "gone.dat", "G");
  fs.AddFile(kDataDir + "staged.o2t-new", "S");
  fs.AddDirectory(kBackupDir);
  const MemoryFileSystem::Snapshot before = fs.TakeSnapshot();
  PreviewFileSystem view(fs);
  ASSERT_EQ(RenameWithoutReplacingByPath(view, kDataDir + "legacy.bin", kDataDir + "legacy.dat"),
            kOk);
  ASSERT_TRUE(view.DeleteFile(kDataDir + "gone.dat"));
  std::unique_ptr<Directory> data;
  ASSERT_EQ(view.OpenDirectory(kDataDir, data), kOk);

  FileFacts facts;
  EXPECT_EQ(data->InspectFollowed("legacy.dat", facts), kOk);
  EXPECT_EQ(facts.size, 1u);
  EXPECT_EQ(data->InspectFollowed("legacy.bin", facts), kFileNotFound);
  EXPECT_EQ(data->InspectFollowed("gone.dat", facts), kFileNotFound);
  std::unique_ptr<InputFile> in;
  EXPECT_EQ(data->OpenFollowed("legacy.dat", in), kOk);
  EXPECT_EQ(data->OpenFollowed("gone.dat", in), kFileNotFound);
  FileIdentity identity;
  EXPECT_EQ(data->IdentifyFollowed("legacy.dat", identity), kOk);
  EXPECT_EQ(data->CheckReplaceable("legacy.dat"), kOk);
  EXPECT_EQ(data->CheckOwnWorkFile("staged.o2t-new"), kOk);

  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(data->OpenReplacement("legacy.dat", Durability::kDurable, out), kOk);
  ASSERT_EQ(out->Write("1234", 4), kOk);
  ASSERT_EQ(out->Commit(), kOk);
  EXPECT_EQ(view.LastReplacementSize(), 4u);
  EXPECT_EQ(view.RefusedChanges(), 0u);

  EXPECT_NE(data->Replace("staged.o2t-new", "legacy.dat", Durability::kDurable), kOk);
  EXPECT_NE(data->CreateEmpty("Delen.bin"), kOk);
  std::unique_ptr<Directory> base;
  ASSERT_EQ(data->OpenParent(base), kOk);
  EXPECT_EQ(base->CheckTreeRemovable("BackUp"), kOk);
  EXPECT_NE(base->RemoveTree("BackUp"), kOk);
  EXPECT_EQ(view.RefusedChanges(), 3u);
  EXPECT_EQ(fs.TakeSnapshot(), before);
}

}  // namespace
}  // namespace o2t
