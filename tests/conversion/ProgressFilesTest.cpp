// Tests of the files that tell a run's progress of the bytes they move.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "conversion/DryRun.h"
#include "conversion/ProgressFiles.h"
#include "conversion/RunProgress.h"
#include "conversion/WorkFiles.h"
#include "platform/memory/MemoryFileSystem.h"
#include "table/TableFile.h"

namespace o2t {
namespace {

struct CountingProgress final : RunProgress {
  void DataMoved(std::uint64_t bytes) override {
    moved += bytes;
    ++calls;
  }
  std::uint64_t moved = 0;
  int calls = 0;
};

TEST(ProgressFiles, EveryByteReadOrWrittenIsReportedInBlocks) {
  // Over two blocks, so that a long read or write is heard of part way.
  const std::string row = std::string(1000, 'x') + "\t" + std::string(1000, 'y') + "\r\n";
  std::string bytes;
  while (bytes.size() <= 2 * ProgressFiles::kBlock) bytes += row;
  const std::string path = "C:\\Base\\DBF\\t.dat";
  for (const auto mapping :
       {MemoryFileSystem::Mapping::kNone, MemoryFileSystem::Mapping::kSurvivesReplacement}) {
    SCOPED_TRACE(static_cast<int>(mapping));
    MemoryFileSystem memory;
    memory.SetMapping(mapping);
    memory.AddFile(path, bytes);
    CountingProgress progress;
    ProgressFiles files(&progress);

    TCellTable table;
    LoadTableFile(memory, path, table, &files);
    EXPECT_EQ(progress.moved, bytes.size());
    if (mapping == MemoryFileSystem::Mapping::kNone) {
      EXPECT_GE(progress.calls, 3);
    }

    progress.moved = 0;
    progress.calls = 0;
    SaveTableFile(memory, path, table, Durability::kDurable, &files);
    EXPECT_EQ(progress.moved, bytes.size());
    EXPECT_GE(progress.calls, 3);
    EXPECT_EQ(memory.ReadFile(path), bytes);
  }
}

// The bytes a run tells of: those of each table, from its start to its end,
// and those of the rest of the run.
class BytesMoved final : public RunProgress {
 public:
  struct Table {
    std::uint64_t bytes = 0;       // the original's size
    std::uint64_t bytesAfter = 0;  // the conversion's
    std::uint64_t moved = 0;
  };

  BytesMoved(bool digests, bool account) : digests_(digests), account_(account) {}

  bool WantsDigests() const override { return digests_; }
  bool WantsAccount() const override { return account_; }
  void TableStarted(std::size_t /*index*/, std::string_view /*name*/,
                    std::uint64_t /*bytes*/) override {
    tables.emplace_back();
    inTable_ = true;
  }
  void DataMoved(std::uint64_t bytes) override {
    (inTable_ ? tables.back().moved : outsideTables) += bytes;
  }
  void TableDone(std::size_t /*index*/, const TableFacts& facts) override {
    tables.back().bytes = facts.bytes;
    tables.back().bytesAfter = facts.bytesAfter;
    inTable_ = false;
  }

  std::vector<Table> tables;
  std::uint64_t outsideTables = 0;

 private:
  bool digests_;
  bool account_;
  bool inTable_ = false;
};

// A base left by a start killed at its first rename over a table: the
// journal and the staged files are on disk.
std::uint64_t KillAtTheCommit(MemoryFileSystem& memory) {
  testing::FaultyMemory probe;
  testing::SampleBase().AddTo(probe.memory);
  testing::StartProgram(probe);
  const auto& log = probe.faults.OperationLog();
  const auto at = std::find_if(log.begin(), log.end(), [](const std::string& operation) {
    return operation.starts_with("Replace ");
  });
  EXPECT_NE(at, log.end());
  FaultInjectingFileSystem faults(memory);
  faults.CrashAt(static_cast<std::uint64_t>(at - log.begin()));
  EXPECT_THROW(testing::StartProgram(faults, memory), SimulatedCrash);
  faults.Revive();
  return memory.ReadFile(testing::kDataDir + std::string(kJournalName)).value_or("").size();
}

// One start of the program on `memory`, told to `progress`.
RunOutcome StartWatched(MemoryFileSystem& memory, RunProgress& progress) {
  testing::RecordingShell shell;
  TForm1 form(memory, shell);
  form.SetRunProgress(&progress);
  form.FormCreate();
  form.FormActivate();
  return form.Outcome();
}

struct WatchedStart {
  const char* name;
  bool dryRun;
  bool digests;
  bool account;
};

TEST(ProgressFiles, ARunTellsOfEveryByteItsFilesMove) {
  // Each table is read (and read again for its digest), then its conversion
  // written; a dry run writes into nothing. Outside the tables: the legacy
  // table counted for the account, the template read, the journal, the
  // template's copy.
  const testing::SampleBase base;
  for (const WatchedStart& start : {
           WatchedStart{"run", false, false, false},
           WatchedStart{"run with digests", false, true, false},
           WatchedStart{"run with the account", false, false, true},
           WatchedStart{"dry run", true, false, false},
           WatchedStart{"dry run with digests and the account", true, true, true},
       }) {
    SCOPED_TRACE(start.name);
    MemoryFileSystem memory;
    base.AddTo(memory);
    BytesMoved progress(start.digests, start.account);
    std::uint64_t outside = base.templateBytes.size();
    if (start.account) outside += base.legacyTable.size();
    if (start.dryRun) {
      PreviewStart(memory, TForm1::TemplatePath(memory), &progress);
    } else {
      MemoryFileSystem killed;
      base.AddTo(killed);
      outside += KillAtTheCommit(killed) + base.templateBytes.size();
      ASSERT_EQ(StartWatched(memory, progress), RunOutcome::kConverted);
    }
    ASSERT_EQ(progress.tables.size(), 4u);
    for (const BytesMoved::Table& table : progress.tables) {
      EXPECT_EQ(table.moved,
                table.bytes * (start.digests ? 2 : 1) + (start.dryRun ? 0 : table.bytesAfter));
    }
    EXPECT_EQ(progress.outsideTables, outside);
  }
}

TEST(ProgressFiles, FinishingAnInterruptedRunTellsOfWhatItChecks) {
  // The journal, every staged file checked against it, the template read
  // and copied.
  MemoryFileSystem memory;
  testing::SampleBase().AddTo(memory);
  const std::uint64_t journalBytes = KillAtTheCommit(memory);
  std::uint64_t expected = journalBytes + 2 * testing::SampleBase().templateBytes.size();
  for (const std::string& path : testing::WorkFilesIn(memory.TakeSnapshot())) {
    if (path.ends_with(".o2t-new")) expected += memory.ReadFile(path).value_or("").size();
  }
  BytesMoved progress(false, false);
  ASSERT_EQ(StartWatched(memory, progress), RunOutcome::kConverted);
  EXPECT_TRUE(progress.tables.empty());
  EXPECT_EQ(progress.outsideTables, expected);
}

}  // namespace
}  // namespace o2t
