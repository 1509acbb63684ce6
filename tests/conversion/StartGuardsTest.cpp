// Tests of what keeps a start from converting a base wrongly: another start
// on the base, a legacy table left under its old name, a marker of any date,
// two names that are one to Windows, and staged files gone from a commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/Notices.h"
#include "conversion/FailureNotes.h"
#include "conversion/Journal.h"
#include "conversion/WorkFiles.h"
#include "platform/PathEntries.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::kBackupDir;
using testing::kDataDir;
using testing::kMarker;
using testing::RecordingShell;
using testing::SampleBase;
using testing::StartProgram;
using Snapshot = MemoryFileSystem::Snapshot;

const std::string kJournalPath = kDataDir + std::string(kJournalName);

class StartGuards : public ::testing::Test {
 protected:
  StartGuards() { base.AddTo(fs); }

  SampleBase base;
  MemoryFileSystem fs;
};

TEST_F(StartGuards, BaseHeldByAnotherStartIsLeftUntouched) {
  const Snapshot before = fs.TakeSnapshot();
  fs.SetLocked(kDataDir, true);
  const auto held = StartProgram(fs);
  ASSERT_TRUE(held.error);
  EXPECT_EQ(held.error->Code(), kSharingViolation);
  EXPECT_EQ(held.error->Detail(), kHeldByAnotherStart);
  EXPECT_EQ(held.afterCreate, before) << "not even the legacy names change";
  EXPECT_EQ(fs.TakeSnapshot(), before);

  fs.SetLocked(kDataDir, false);
  const Snapshot converted = base.Converted(fs);
  const auto next = StartProgram(fs);
  ASSERT_FALSE(next.error) << next.error->what();
  EXPECT_EQ(fs.TakeSnapshot(), converted);
  EXPECT_FALSE(fs.IsLocked(kDataDir)) << "the hold ends with the start";
}

TEST_F(StartGuards, StartHoldsTheBaseFromCreationToItsEnd) {
  RecordingShell shell;
  TForm1 first(fs, shell);
  first.FormCreate();
  EXPECT_TRUE(fs.IsLocked(kDataDir));
  // A second start in the meantime finds the base held.
  const auto second = StartProgram(fs);
  ASSERT_TRUE(second.error);
  EXPECT_EQ(second.error->Code(), kSharingViolation);
  // The hold ends with the run, before its closing notice: a start while
  // the notice waits for the user is not sent away as busy.
  bool heldDuringNotice = true;
  shell.onNotice = [&] { heldDuringNotice = fs.IsLocked(kDataDir); };
  first.FormActivate();
  EXPECT_EQ(first.Outcome(), RunOutcome::kConverted);
  EXPECT_FALSE(heldDuringNotice);
  EXPECT_FALSE(fs.IsLocked(kDataDir));
}

// A run that stops on an error lets the base go before the error is shown:
// the program stays open with its main window, holding nothing.
TEST_F(StartGuards, RunStoppedOnAnErrorHoldsTheBaseNoLonger) {
  fs.SetReadOnly(kDataDir + "Etalon.dat", true);
  RecordingShell shell;
  TForm1 first(fs, shell);
  first.FormCreate();
  ASSERT_TRUE(fs.IsLocked(kDataDir));
  EXPECT_THROW(first.FormActivate(), EInOutError);
  EXPECT_FALSE(fs.IsLocked(kDataDir));
}

// The refusal of a converted base is a notice too. When the marker goes
// while it is open, the run goes on under a hold taken anew, or, when
// another start took the base meanwhile, stops with 32 and changes nothing.
TEST_F(StartGuards, RunGoingOnAfterTheRefusalHoldsTheBaseAgain) {
  for (const bool takenMeanwhile : {false, true}) {
    MemoryFileSystem local;
    base.AddTo(local);
    ASSERT_TRUE(CreateEmptyFileByPath(local, kMarker) == kOk);
    RecordingShell shell;
    TForm1 form(local, shell);
    form.FormCreate();
    bool heldDuringNotice = true;
    std::unique_ptr<DirectoryLock> other;
    Snapshot afterNotice;
    shell.onNotice = [&] {
      if (!shell.events.empty() && shell.events.back().find("ранее") == std::string::npos) return;
      heldDuringNotice = local.IsLocked(kDataDir);
      ASSERT_TRUE(local.DeleteFile(kMarker));
      if (takenMeanwhile) {
        ASSERT_EQ(local.LockDirectory(kDataDir, other), kOk);
      }
      afterNotice = local.TakeSnapshot();
    };
    if (takenMeanwhile) {
      try {
        form.FormActivate();
        ADD_FAILURE() << "the run went on without the hold";
      } catch (const EInOutError& error) {
        EXPECT_EQ(error.Code(), kSharingViolation);
        EXPECT_EQ(error.Detail(), kHeldByAnotherStart);
      }
      EXPECT_EQ(local.TakeSnapshot(), afterNotice);
    } else {
      form.FormActivate();
      EXPECT_EQ(form.Outcome(), RunOutcome::kConverted);
      EXPECT_TRUE(local.Exists(kMarker));
    }
    EXPECT_FALSE(heldDuringNotice) << takenMeanwhile;
  }
}

// A legacy file that cannot take its new name would stay in the old layout
// for good once the base is marked converted.
TEST_F(StartGuards, LegacyFileThatCannotBeMovedStopsTheStart) {
  fs.SetHolder(kDataDir + "MaskGraph.bin", MemoryFileSystem::Holder::kExclusive);
  const Snapshot converted = base.Converted(fs);
  const auto stopped = StartProgram(fs);
  ASSERT_TRUE(stopped.error);
  EXPECT_EQ(stopped.error->Code(), kSharingViolation);
  EXPECT_EQ(stopped.error->Detail(), "DBF\\MaskGraph.bin: перенос в MaskGraph.dat");
  // The moves and removals that worked stay; nothing is converted.
  EXPECT_EQ(fs.TakeSnapshot(), stopped.afterCreate);
  EXPECT_TRUE(fs.Exists(kDataDir + "MaskObj.dat"));
  EXPECT_TRUE(fs.Exists(kBackupDir));
  EXPECT_FALSE(fs.Exists(kMarker));

  fs.SetHolder(kDataDir + "MaskGraph.bin", MemoryFileSystem::Holder::kNone);
  const auto next = StartProgram(fs);
  ASSERT_FALSE(next.error) << next.error->what();
  EXPECT_EQ(fs.TakeSnapshot(), converted) << "the restart finishes as a clean run";
}

TEST_F(StartGuards, LegacyFileLeftWhereTheRulesKeepItDoesNotStopTheStart) {
  struct Case {
    std::string description;
    std::function<void(MemoryFileSystem&)> change;
    RunOutcome outcome;
  };
  const Case cases[] = {
      {"its new name exists",
       [](MemoryFileSystem& files) {
         files.AddFile(kDataDir + "MaskGraph.dat", "current\r\n");
         files.SetHolder(kDataDir + "MaskGraph.bin", MemoryFileSystem::Holder::kExclusive);
       },
       RunOutcome::kConverted},
      {"the base is converted already",
       [](MemoryFileSystem& files) {
         files.AddFile(kMarker, "");
         files.SetHolder(kDataDir + "MaskGraph.bin", MemoryFileSystem::Holder::kExclusive);
       },
       RunOutcome::kRefused},
  };
  for (const Case& c : cases) {
    MemoryFileSystem local;
    base.AddTo(local);
    c.change(local);
    const auto result = StartProgram(local);
    ASSERT_FALSE(result.error) << c.description << ": " << result.error->what();
    EXPECT_EQ(result.outcome, c.outcome) << c.description;
    EXPECT_TRUE(local.Exists(kDataDir + "MaskGraph.bin")) << c.description;
  }
}

TEST_F(StartGuards, LegacyFileLeftBehindStopsAlsoTheFinishOfAnInterruptedRun) {
  // The journal and the marker of a run killed before it removed the
  // journal, and a legacy file put back that cannot be moved.
  fs.AddFile(kJournalPath, "orvesk2talvero commit journal\r\nend\r\n");
  fs.AddFile(kMarker, "");
  fs.AddFile(kDataDir + "Mask.bin", "legacy\r\n");
  fs.SetHolder(kDataDir + "Mask.bin", MemoryFileSystem::Holder::kExclusive);
  const auto stopped = StartProgram(fs);
  ASSERT_TRUE(stopped.error);
  EXPECT_EQ(stopped.error->Code(), kSharingViolation);
  EXPECT_TRUE(fs.Exists(kJournalPath));
}

TEST_F(StartGuards, MarkerRefusesTheBaseWhateverItsDate) {
  for (const auto time :
       {MemoryFileSystem::Time{}, MemoryFileSystem::Time{} + std::chrono::days(50000)}) {
    MemoryFileSystem local;
    base.AddTo(local);
    local.AddFile(kMarker, "");
    local.SetLastWriteTime(kMarker, time);
    const auto result = StartProgram(local);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(result.outcome, RunOutcome::kRefused);
    EXPECT_TRUE(local.Exists(kBackupDir)) << "nothing converted";
  }
}

TEST(StartGuardsNames, TwoNamesThatAreOneToWindowsStopTheRunBeforeAnyChange) {
  // "ёлка.dat" and "Ёлка.dat": Windows compares Cyrillic letters without
  // regard to case too, the memory file system only ASCII ones, so both
  // can stand side by side, as in a case-sensitive directory.
  const std::string small = "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0.dat";
  const std::string capital = "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0.dat";
  for (const auto style : {MemoryFileSystem::Style::kWindows, MemoryFileSystem::Style::kPosix}) {
    const bool windows = style == MemoryFileSystem::Style::kWindows;
    MemoryFileSystem fs(style);
    const std::string dataDir = windows ? kDataDir : "/base/DBF/";
    fs.AddFile(dataDir + small, "a\tb\r\n1\t2\r\n");
    fs.AddFile(dataDir + capital, "c\td\r\n3\t4\r\n");
    fs.AddFile(fs.ProgramDirectory() + "Files" + std::string(fs.Separator()) + "MaskObj.dat", "t");
    const Snapshot before = fs.TakeSnapshot();
    const auto result = StartProgram(fs);
    if (!windows) {
      ASSERT_FALSE(result.error) << "distinct names where the system keeps them apart";
      EXPECT_NE(fs.ReadFile(dataDir + small), fs.ReadFile(dataDir + capital));
      continue;
    }
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->Code(), kAlreadyExists);
    EXPECT_NE(result.error->Detail().find(small), std::string::npos) << result.error->Detail();
    EXPECT_NE(result.error->Detail().find(capital), std::string::npos) << result.error->Detail();
    EXPECT_EQ(fs.TakeSnapshot(), before);
  }
}

// A run killed in its commit, with every staged file still there.
class InterruptedCommit : public ::testing::Test {
 protected:
  InterruptedCommit() {
    base.AddTo(fs.memory);
    converted = base.Converted(fs.memory);
    Interrupt(fs);
  }

  // The start on `target`, which holds the base, killed at its first
  // replacement: the journal lists every table.
  void Interrupt(testing::FaultyMemory& target) {
    testing::FaultyMemory probe;
    base.AddTo(probe.memory);
    StartProgram(probe);
    const auto& log = probe.faults.OperationLog();
    const auto first = std::find_if(
        log.begin(), log.end(), [](const std::string& op) { return op.starts_with("Replace "); });
    target.faults.CrashAt(static_cast<std::uint64_t>(first - log.begin()));
    EXPECT_THROW(StartProgram(target), SimulatedCrash);
    target.faults.Revive();
  }

  // The journal as an older version of the program writes it: names only.
  std::vector<CommitEntry> JournalWithoutPrints() {
    std::vector<CommitEntry> entries = Journal();
    for (CommitEntry& entry : entries) entry.print.reset();
    WriteJournal(fs.memory, kJournalPath, entries);
    return entries;
  }

  std::vector<CommitEntry> Journal() { return JournalOf(fs); }
  static std::vector<CommitEntry> JournalOf(testing::FaultyMemory& target) {
    std::vector<CommitEntry> entries;
    EXPECT_TRUE(ReadJournal(target.memory, kJournalPath, entries));
    return entries;
  }

  SampleBase base;
  testing::FaultyMemory fs;
  Snapshot converted;
};

TEST_F(InterruptedCommit, StagedFileTakenAwayStopsTheFinishBeforeTheBaseIsMarked) {
  const std::vector<CommitEntry> entries = Journal();
  ASSERT_GE(entries.size(), 2u);
  fs.memory.Remove(kDataDir + entries.back().staged);
  const auto result = StartProgram(fs);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Code(), kFileNotFound);
  EXPECT_EQ(result.error->Detail(), "DBF\\" + entries.back().original + ": замена таблицы");
  EXPECT_FALSE(fs.memory.Exists(kMarker));
  EXPECT_TRUE(fs.memory.Exists(kJournalPath)) << "the base stays unfinished";
}

TEST_F(InterruptedCommit, StagedFileGoneIsTakenAsInPlaceWhenItsTableHoldsItsBytes) {
  // As a kill right after a rename leaves it: the table holds the staged
  // bytes, the staged file is gone.
  const CommitEntry entry = Journal().front();
  const std::string staged = kDataDir + entry.staged;
  fs.memory.AddFile(kDataDir + entry.original, *fs.memory.ReadFile(staged));
  fs.memory.Remove(staged);
  const auto result = StartProgram(fs);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(fs.memory.TakeSnapshot(), converted);
}

TEST_F(InterruptedCommit, JournalWithoutPrintsFinishesOnlyWhatItsStagedFilesShow) {
  JournalWithoutPrints();
  // With every staged file there, it finishes as before.
  const auto result = StartProgram(fs);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(fs.memory.TakeSnapshot(), converted);
}

TEST_F(InterruptedCommit, JournalWithoutPrintsAndAStagedFileGoneStops) {
  const std::vector<CommitEntry> entries = JournalWithoutPrints();
  fs.memory.Remove(kDataDir + entries.front().staged);
  const auto result = StartProgram(fs);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Code(), kFileNotFound);
  EXPECT_FALSE(fs.memory.Exists(kMarker));
}

TEST_F(InterruptedCommit, StagedFileGoneIsNotTakenAsInPlaceForATableOfItsLengthAlone) {
  // The table holds as many bytes as were staged, but other ones: this
  // table was never put in place.
  const CommitEntry entry = Journal().front();
  const std::string staged = kDataDir + entry.staged;
  std::string other = *fs.memory.ReadFile(staged);
  other.front() = other.front() == 'x' ? 'y' : 'x';
  fs.memory.AddFile(kDataDir + entry.original, other);
  fs.memory.Remove(staged);
  const auto result = StartProgram(fs);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->Code(), kFileNotFound);
  EXPECT_EQ(result.error->Detail(), "DBF\\" + entry.original + ": замена таблицы");
  EXPECT_FALSE(fs.memory.Exists(kMarker));
}

TEST_F(InterruptedCommit, StagedFileThatIsNotWhatWasStagedStopsTheStartNamingIt) {
  // As a lost flush leaves it: the journal on disk, a staged file cut short
  // (or holding other bytes). It must never take its table's place.
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> change;
  } cases[] = {
      {"empty", [](const std::string&) { return std::string(); }},
      {"cut short", [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }},
      {"other bytes of its length",
       [](const std::string& bytes) { return std::string(bytes.size(), 'x'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultyMemory interrupted;
    base.AddTo(interrupted.memory);
    Interrupt(interrupted);
    const std::vector<CommitEntry> entries = JournalOf(interrupted);
    const CommitEntry& last = entries.back();
    const std::string staged = kDataDir + last.staged;
    interrupted.memory.AddFile(staged, c.change(*interrupted.memory.ReadFile(staged)));
    const Snapshot before = interrupted.memory.TakeSnapshot();
    const auto result = StartProgram(interrupted);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->Code(), kGeneralFailure);
    EXPECT_TRUE(result.error->Detail().starts_with(
        "DBF\\" + last.staged + ": чтение подготовленной таблицы прерванного запуска: "))
        << result.error->Detail();
    EXPECT_NE(result.error->Detail().find("DBF\\" + last.original), std::string::npos)
        << result.error->Detail();
    EXPECT_EQ(interrupted.memory.TakeSnapshot(), before) << "nothing is put in place";
  }
}

TEST_F(InterruptedCommit, LeftoverThatCannotBeRemovedIsAWarningOfAFinishedBase) {
  // Planted, read-only, by another user of the base once the commit began.
  const std::string leftover = kDataDir + "x" + std::string(kTemporarySuffix);
  fs.memory.AddFile(leftover, "theirs");
  fs.memory.SetReadOnly(leftover, true);
  const auto result = StartProgram(fs);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(result.outcome, RunOutcome::kConverted);
  EXPECT_NE(std::find(result.events.begin(), result.events.end(),
                      "warning 5 DBF\\x.o2t~: удаление остатка прерванного запуска"),
            result.events.end());
  Snapshot finished = fs.memory.TakeSnapshot();
  EXPECT_EQ(finished.erase(leftover), 1u);
  EXPECT_EQ(finished, converted) << "marker, template, journal removed";
}

}  // namespace
}  // namespace o2t
