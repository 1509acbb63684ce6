// Every operation of the file system fails, stops the process or cuts the
// power in turn; the base must come through every time: each table file
// holds its original or its conversion, and the next start without the
// fault leaves exactly what a run without any fault leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "conversion/Journal.h"
#include "conversion/WorkFiles.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::FaultyMemory;
using testing::kBackupDir;
using testing::kDataDir;
using testing::SampleBase;
using testing::StartProgram;
using testing::StartResult;
using Snapshot = MemoryFileSystem::Snapshot;

struct Fault {
  const char* name;
  std::optional<ErrorCode> code;  // none: the process is killed there
  bool powerCut = false;          // the machine loses its power, not only the process
};
constexpr Fault kFaults[] = {
    {"access denied", kAccessDenied},
    {"disk full", kDiskFull},
    {"sharing violation", kSharingViolation},
    {"file not found", kFileNotFound},
    {"kill", std::nullopt},
    {"power cut", std::nullopt, true},
};

// `index` one past the last operation: the power fails after the start,
// before the system has written back what it keeps in memory.
void Inject(FaultyMemory& fs, std::uint64_t index, const Fault& fault) {
  if (fault.code) {
    fs.faults.FailAt(index, *fault.code);
  } else if (fault.powerCut) {
    fs.faults.PowerCutAt(index);
  } else {
    fs.faults.CrashAt(index);
  }
}

// A start that may be killed: a crash ends it like an error.
std::optional<StartResult> StartMaybeKilled(FaultyMemory& fs) {
  try {
    return StartProgram(fs);
  } catch (const SimulatedCrash&) {
    return std::nullopt;
  }
}

const std::string kJournalPath = kDataDir + std::string(kJournalName);

// The code the start must stop with when `operation` fails with `code`,
// where the run reports it.
std::optional<ErrorCode> ExpectedCode(const std::string& operation, ErrorCode code) {
  for (const char* name : {"OpenInput ", "OpenReplacement ", "CheckReplaceable ", "Replace ",
                           "OpenFollowed ", "CreateEmpty ", "Read ", "Write ", "Commit ",
                           "CreateNew ", "OpenForReading ", "Sync ", "Rename "}) {
    if (operation.starts_with(name)) return code;
  }
  // A listing reports no code of its own: the run stops with 5.
  if (operation.starts_with("ListDirectory ") || operation.starts_with("List ")) {
    return kAccessDenied;
  }
  return std::nullopt;
}

// Where "no such file" is an answer the run acts on (no journal, a table
// already put in place by the interrupted run), a false one cannot be told
// from the truth: nothing can be checked there. (No template stops the
// start, which is checked like any other stop.)
bool TakenAtItsWord(const std::string& operation, const Fault& fault, bool finishing) {
  if (fault.code != kFileNotFound) return false;
  return operation == "OpenForReading " + std::string(kJournalName) ||
         (finishing && operation.starts_with("Replace "));
}

// What a start that reports the base converted may leave besides the tree
// of a clean run, by what it told.
struct Leeway {
  bool templateFailed = false;
  bool backupKept = false;
};

class FaultInjection : public ::testing::Test {
 protected:
  FaultInjection() {
    FaultyMemory fs;
    base.AddTo(fs.memory);
    initial = fs.memory.TakeSnapshot();
    clean = base.Converted(fs.memory);
    const StartResult result = StartProgram(fs);
    afterCreate = result.afterCreate;
    cleanLog = fs.faults.OperationLog();
    // A template that cannot be copied leaves "MaskObj.dat" as converted.
    templateFailed = clean;
    templateFailed[kDataDir + "MaskObj.dat"].content =
        testing::TableBytes(testing::ConvertedTable(base.maskObj, ColumnLayout::kGeneral));
  }

  // Every file of the base is in one of the states a correct run passes
  // through; no table is lost; a journal lists only staged files that are
  // on disk for good.
  void ExpectBaseIntact(FaultyMemory& fs, const std::string& context) {
    const Snapshot now = fs.memory.TakeSnapshot();
    const std::vector<std::string> unflushed = fs.memory.UnflushedFiles();
    for (const auto& [path, entry] : now) {
      if (path.find(".o2t") != std::string::npos) continue;  // the run's own files
      bool known = false;
      for (const Snapshot* state : {&initial, &afterCreate, &clean, &templateFailed}) {
        const auto it = state->find(path);
        known = known || (it != state->end() && it->second == entry);
      }
      EXPECT_TRUE(known) << context << ": " << path << " holds something no correct run leaves";
    }
    for (const auto& [path, entry] : clean) {
      if (entry.isDirectory || !path.starts_with(kDataDir) || path == testing::kMarker) continue;
      const auto legacy = kLegacyNames.find(path);
      const bool present =
          now.contains(path) || (legacy != kLegacyNames.end() && now.contains(legacy->second));
      EXPECT_TRUE(present) << context << ": " << path << " is lost";
    }
    std::vector<CommitEntry> journal;
    if (fs.memory.Exists(kJournalPath) && ReadJournal(fs.faults, kJournalPath, journal)) {
      for (const CommitEntry& entry : journal) {
        const std::string staged = kDataDir + entry.staged;
        EXPECT_TRUE(std::find(unflushed.begin(), unflushed.end(), staged) == unflushed.end())
            << context << ": the journal lists " << staged << " before it is on disk";
      }
    }
  }

  // A start that reports the base converted has removed the journal, and
  // that removal may reach the disk before anything else: all the journal
  // stood for must be on disk by then.
  void ExpectFinishedOnDisk(FaultyMemory& fs, Leeway leeway, const std::string& context) {
    // A work file whose removal is not on disk yet does the base no harm.
    Snapshot onDisk = fs.memory.TakeDurableSnapshot();
    std::erase_if(onDisk,
                  [](const auto& entry) { return entry.first.find(".o2t") != std::string::npos; });
    EXPECT_TRUE(IsFinished(onDisk, leeway))
        << context << ": the journal is gone before the base is finished on disk:"
        << Differences(onDisk, clean);
  }

  // The paths where `tree` differs from `expected`, for failure messages.
  static std::string Differences(const Snapshot& tree, const Snapshot& expected) {
    std::string paths;
    for (const auto& [path, entry] : tree) {
      const auto it = expected.find(path);
      if (it == expected.end() || it->second != entry) paths += " " + path;
    }
    for (const auto& [path, entry] : expected) {
      if (!tree.contains(path)) paths += " missing " + path;
    }
    return paths;
  }

  // Runs one start with `fault` at operation `index` on `fs`, then a start
  // without it, and checks both. `finishing`: the start finishes an
  // interrupted run.
  void Check(FaultyMemory& fs, std::uint64_t index, const Fault& fault,
             const std::vector<std::string>& log, std::uint64_t createOperations, bool finishing,
             const std::string& where) {
    const bool afterTheEnd = index == log.size();
    const std::string operation =
        afterTheEnd ? "after the end" : log[static_cast<std::size_t>(index)];
    const std::string context =
        where + ", " + fault.name + " at #" + std::to_string(index) + " " + operation;
    if (TakenAtItsWord(operation, fault, finishing)) return;
    if (!afterTheEnd) Inject(fs, index, fault);
    std::optional<StartResult> first = StartMaybeKilled(fs);
    if (afterTheEnd) {
      fs.faults.PowerCut();
      first.reset();
    }
    if (fs.faults.Crashed()) fs.faults.Revive();
    ExpectBaseIntact(fs, context);

    // A failed query that the run cannot tell from a true answer ("no
    // such file"), and FormCreate's moves and removals, whose failures are
    // ignored by design: the run goes on as if the item were absent.
    const bool undetectable =
        fault.code && (index < createOperations ||
                       (*fault.code == kFileNotFound && operation == "InspectFollowed BackUp"));
    if (first && !undetectable) {
      if (first->error) {
        if (const auto expected = ExpectedCode(operation, *fault.code)) {
          EXPECT_EQ(first->error->Code(), *expected) << context;
        }
      } else {
        EXPECT_EQ(first->outcome, RunOutcome::kConverted) << context;
        EXPECT_TRUE(IsFinished(fs.memory.TakeSnapshot(), LeewayOf(*first)))
            << context << ": success reported, base not finished";
        if (first->outcome == RunOutcome::kConverted) {
          ExpectFinishedOnDisk(fs, LeewayOf(*first), context);
        }
      }
    }

    const StartResult second = StartProgram(fs);
    EXPECT_FALSE(second.error) << context << ": the next start failed: " << second.error->what();
    ExpectBaseIntact(fs, context + ", next start");
    if (!undetectable) {
      // A failed template copy or a backup directory left is no failure of
      // the run: the base is converted, and the next start refuses it as such.
      const Leeway leeway = first && !first->error ? LeewayOf(*first) : Leeway{};
      EXPECT_TRUE(IsFinished(fs.memory.TakeSnapshot(), leeway))
          << context << ": the next start did not finish";
      if (second.outcome == RunOutcome::kConverted) {
        ExpectFinishedOnDisk(fs, leeway, context + ", next start");
      }
    }
  }

  // The tree of a clean run; after a failed template copy, "MaskObj.dat"
  // may also hold its conversion (or the template, copied by a run that
  // was killed after it); after a warning that the backup directory could
  // not be removed, what is left of it stays.
  bool IsFinished(Snapshot tree, Leeway leeway) const {
    if (leeway.backupKept) {
      std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(kBackupDir); });
    }
    return tree == clean || (leeway.templateFailed && tree == templateFailed);
  }

  static Leeway LeewayOf(const StartResult& result) {
    const auto told = [&](std::string_view prefix) {
      return std::any_of(result.events.begin(), result.events.end(),
                         [&](const std::string& event) { return event.starts_with(prefix); });
    };
    return {told("template not copied"), told("warning ")};
  }

  const std::map<std::string, std::string> kLegacyNames = {
      {kDataDir + "MaskGraph.dat", kDataDir + "MaskGraph.bin"},
      {kDataDir + "MaskObj.dat", kDataDir + "MaskObj.bin"},
      {kDataDir + "Object.bin", kDataDir + "CmBox0.bin"},
  };
  SampleBase base;
  Snapshot initial, afterCreate, clean, templateFailed;
  std::vector<std::string> cleanLog;
};

TEST_F(FaultInjection, AnyFailureOrKillDuringAStart) {
  FaultyMemory probe;
  base.AddTo(probe.memory);
  const std::uint64_t createOperations = StartProgram(probe).createOperations;
  ASSERT_GT(cleanLog.size(), 40u) << "the sample base must exercise the whole run";
  for (std::uint64_t index = 0; index <= cleanLog.size(); ++index) {
    for (const Fault& fault : kFaults) {
      if (index == cleanLog.size() && !fault.powerCut) continue;
      FaultyMemory fs;
      base.AddTo(fs.memory);
      Check(fs, index, fault, cleanLog, createOperations, /*finishing=*/false, "first start");
      if (HasFailure()) return;
    }
  }
}

// A kill after the commit began leaves a journal; the start that finishes
// it may itself fail or be killed anywhere.
TEST_F(FaultInjection, AnyFailureOrKillWhileFinishingAnInterruptedRun) {
  auto killedAt = [&](std::uint64_t kill, FaultyMemory& fs) {
    base.AddTo(fs.memory);
    fs.faults.CrashAt(kill);
    StartMaybeKilled(fs);
    fs.faults.Revive();
  };
  int interrupted = 0;
  for (std::uint64_t kill = 0; kill < cleanLog.size(); ++kill) {
    FaultyMemory probe;
    killedAt(kill, probe);
    if (!probe.memory.Exists(kJournalPath)) continue;
    ++interrupted;
    const StartResult finishing = StartProgram(probe);
    const std::vector<std::string> log = probe.faults.OperationLog();
    // FormCreate finds nothing left to rename here; its faults are covered
    // by the test above.
    for (std::uint64_t index = finishing.createOperations; index <= log.size(); ++index) {
      for (const Fault& fault : kFaults) {
        if (index == log.size() && !fault.powerCut) continue;
        FaultyMemory fs;
        killedAt(kill, fs);
        Check(fs, index, fault, log, finishing.createOperations, /*finishing=*/true,
              "killed at #" + std::to_string(kill) + " " +
                  cleanLog[static_cast<std::size_t>(kill)] + ", then");
        if (HasFailure()) return;
      }
    }
  }
  EXPECT_GT(interrupted, 5) << "kills in the commit must leave a journal";
}

// Virus scanners, indexers and backup agents open a file just written for a
// moment without sharing it: a staged table, the table it replaces, the
// marker, a file of the backup directory, the journal. Where the system makes such holds
// (GrantRetries, as on Windows), the commit waits one out; one that outlasts its patience stops the
// run as any failure does, and the next start finishes. Where it does not, the first failure stops
// the run.
TEST_F(FaultInjection, ABriefHoldDuringTheCommitIsWaitedOut) {
  const auto indexOf = [&](std::string_view prefix, std::size_t nth) {
    std::size_t seen = 0;
    for (std::size_t index = 0; index < cleanLog.size(); ++index) {
      if (cleanLog[index].starts_with(prefix) && seen++ == nth) return std::uint64_t{index};
    }
    ADD_FAILURE() << "no operation " << prefix << " #" << nth;
    return std::uint64_t{0};
  };
  const std::uint64_t firstRename = indexOf("Replace ", 0);
  const std::uint64_t lastRename = indexOf("Replace ", 2);
  const std::uint64_t marker = indexOf("CreateEmpty Delen.bin", 0);
  const std::uint64_t backup = indexOf("RemoveTree BackUp", 0);
  const std::uint64_t journal = indexOf("Remove " + std::string(kJournalName), 0);
  const struct {
    const char* what;
    std::uint64_t at;
    ErrorCode code;
    unsigned attempts;
    std::optional<unsigned> retries;  // none: the system makes no such holds
    ErrorCode expected;               // what the first start ends with
    unsigned pauses;
  } cases[] = {
      {"a staged table held", firstRename, kSharingViolation, 3, kBriefHoldRetries, kOk, 3},
      {"a table held against deleting", lastRename, kAccessDenied, 1, kBriefHoldRetries, kOk, 1},
      {"the marker held", marker, kSharingViolation, 5, kBriefHoldRetries, kOk, 5},
      {"a file of the backup held", backup, kSharingViolation, 2, kBriefHoldRetries, kOk, 2},
      {"the journal held", journal, kSharingViolation, 4, kBriefHoldRetries, kOk, 4},
      {"held to the last retry", firstRename, kSharingViolation, 10, 10, kOk, 10},
      {"held beyond the patience", firstRename, kSharingViolation, 11, 10, kSharingViolation, 10},
      {"the marker held beyond it", marker, kAccessDenied, 11, 10, kAccessDenied, 10},
      {"no hold but a full disk", firstRename, kDiskFull, 1, kBriefHoldRetries, kDiskFull, 0},
      {"a system without such holds", firstRename, kSharingViolation, 1, std::nullopt,
       kSharingViolation, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyMemory fs;
    base.AddTo(fs.memory);
    fs.faults.HoldAt(c.at, c.code, c.attempts);
    if (c.retries) fs.faults.GrantRetries(*c.retries);
    const StartResult first = StartProgram(fs);
    EXPECT_EQ(fs.faults.PauseCount(), c.pauses);
    if (c.expected == kOk) {
      EXPECT_FALSE(first.error) << first.error->what();
      EXPECT_EQ(first.outcome, RunOutcome::kConverted);
    } else {
      ASSERT_TRUE(first.error);
      EXPECT_EQ(first.error->Code(), c.expected);
      ExpectBaseIntact(fs, c.what);
      fs.faults.Revive();
      const StartResult next = StartProgram(fs);
      EXPECT_FALSE(next.error) << next.error->what();
    }
    EXPECT_TRUE(IsFinished(fs.memory.TakeSnapshot(), {}))
        << Differences(fs.memory.TakeSnapshot(), clean);
  }
}

// Writing the journal reports a failure although the journal reached the
// disk (its last step, the sync after its rename into place): while it
// exists, the staged files it lists are kept for the next start to finish
// from.
TEST_F(FaultInjection, AJournalWrittenDespiteItsFailureIsFinishedFromTheStagedFiles) {
  const std::string journalName(kJournalName);
  const auto renamed = std::find(cleanLog.begin(), cleanLog.end(),
                                 "Rename " + TemporaryPathFor(journalName) + " -> " + journalName);
  ASSERT_NE(renamed, cleanLog.end());
  ASSERT_EQ(*(renamed + 1), "Sync ");
  const auto index = static_cast<std::uint64_t>(renamed + 1 - cleanLog.begin());
  const struct {
    const char* what;
    std::function<void(FaultyMemory&)> after;  // at the operation after the sync
  } cases[] = {
      {"the journal is removed again", [](FaultyMemory&) {}},
      {"the journal cannot be removed",
       [&](FaultyMemory& fs) { fs.faults.FailAt(index + 1, kAccessDenied); }},
      {"the power fails", [&](FaultyMemory& fs) { fs.faults.PowerCutAt(index + 1); }},
  };
  for (const auto& c : cases) {
    FaultyMemory fs;
    base.AddTo(fs.memory);
    fs.faults.FailAfterEffectAt(index, kGeneralFailure);
    c.after(fs);
    const std::optional<StartResult> first = StartMaybeKilled(fs);
    if (fs.faults.Crashed()) fs.faults.Revive();
    if (first) {
      ASSERT_TRUE(first->error) << c.what;
      EXPECT_EQ(first->error->Code(), kGeneralFailure) << c.what;
    }
    ExpectBaseIntact(fs, c.what);
    const StartResult next = StartProgram(fs);
    EXPECT_FALSE(next.error) << c.what << ": " << next.error->what();
    EXPECT_TRUE(IsFinished(fs.memory.TakeSnapshot(), {}))
        << c.what << ":" << Differences(fs.memory.TakeSnapshot(), clean);
  }
}

// Windows lists "Mask.data" for "*.dat" through its short name. A start
// stopped by a directory where the marker goes, or killed or cut off in the
// commit, leaves a base the next start finishes, that table included.
TEST_F(FaultInjection, ATableListedThroughItsShortNameIsFinishedLikeAnyOther) {
  const auto shortNameBase = [&](MemoryFileSystem& fs) {
    fs.SetShortNameMatching(true);
    base.AddTo(fs);
    fs.AddFile(kDataDir + "Mask.data", testing::TableBytes(testing::NumberedTable(14, 3)));
  };
  FaultyMemory reference;
  shortNameBase(reference.memory);
  ASSERT_FALSE(StartProgram(reference).error);
  const Snapshot finished = reference.memory.TakeSnapshot();
  const std::vector<std::string> log = reference.faults.OperationLog();
  ASSERT_NE(finished.at(kDataDir + "Mask.data").content,
            testing::TableBytes(testing::NumberedTable(14, 3)))
      << "converted like any table";

  MemoryFileSystem locked;
  shortNameBase(locked);
  locked.AddDirectory(testing::kMarker);
  const StartResult stopped = StartProgram(locked);
  ASSERT_TRUE(stopped.error);
  EXPECT_EQ(stopped.error->Code(), kAccessDenied);
  EXPECT_EQ(locked.TakeSnapshot(), stopped.afterCreate) << "stopped before the commit";
  locked.Remove(testing::kMarker);
  const StartResult unlocked = StartProgram(locked);
  EXPECT_FALSE(unlocked.error) << unlocked.error->what();
  EXPECT_EQ(locked.TakeSnapshot(), finished) << Differences(locked.TakeSnapshot(), finished);

  const auto firstRename = static_cast<std::uint64_t>(
      std::find_if(log.begin(), log.end(),
                   [](const std::string& op) { return op.starts_with("Replace "); }) -
      log.begin());
  ASSERT_LT(firstRename, log.size());
  for (const Fault& fault : kFaults) {
    if (fault.code) continue;
    for (const std::uint64_t index : {firstRename, firstRename + 2}) {
      FaultyMemory fs;
      shortNameBase(fs.memory);
      Inject(fs, index, fault);
      EXPECT_FALSE(StartMaybeKilled(fs)) << fault.name;
      fs.faults.Revive();
      const StartResult next = StartProgram(fs);
      EXPECT_FALSE(next.error) << fault.name << " at #" << index << ": " << next.error->what();
      EXPECT_EQ(fs.memory.TakeSnapshot(), finished) << fault.name << " at #" << index;
    }
  }
}

}  // namespace
}  // namespace o2t
