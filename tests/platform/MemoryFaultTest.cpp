// Failures and crashes injected around the in-memory file system, and its
// power cuts, leave exactly the state that the real failure would.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/HeldFileRetry.h"
#include "platform/PathEntries.h"
#include "platform/memory/FaultInjectingFileSystem.h"
#include "platform/memory/MemoryFileSystem.h"

namespace o2t {
namespace {

const std::string kDir = "C:\\Base\\DBF\\";
const std::string kFile = kDir + "Mask.dat";

// Replaces kFile with "new content" in two writes: operations
// 0 OpenReplacement, 1 Write, 2 Write, 3 Commit.
ErrorCode Replace(FileSystem& fs) {
  std::unique_ptr<OutputFile> out;
  if (const ErrorCode code = fs.OpenReplacement(kFile, Durability::kDurable, out); code != kOk) {
    return code;
  }
  for (const std::string_view part : {"new ", "content"}) {
    if (const ErrorCode code = out->Write(part.data(), part.size()); code != kOk) return code;
  }
  return out->Commit();
}

class MemoryFaultTest : public testing::Test {
 protected:
  MemoryFaultTest() { memory.AddFile(kFile, "old"); }
  MemoryFileSystem memory;
  FaultInjectingFileSystem fs{memory};
};

TEST_F(MemoryFaultTest, CountsAndDescribesOperations) {
  ASSERT_EQ(Replace(fs), kOk);
  EXPECT_EQ(fs.OperationCount(), 4u);
  EXPECT_EQ(fs.OperationLog(),
            (std::vector<std::string>{"OpenReplacement " + kFile, "Write " + kFile + ".o2t~",
                                      "Write " + kFile + ".o2t~", "Commit " + kFile}));
}

// Each call of the file system is numbered with the text its log shows,
// but for the queries that were never numbered: the indices tests choose
// their faults by depend on exactly this.
TEST_F(MemoryFaultTest, NumbersEachFileSystemCallButTheQueries) {
  const std::string other = kDir + "Other.dat";
  const struct {
    std::function<void()> call;
    std::string logged;  // empty: not numbered
  } cases[] = {
      {[&] {
         FileFacts facts;
         fs.InspectFile(kFile, facts);
       },
       "InspectFile " + kFile},
      {[&] {
         std::uint64_t bytes = 0;
         fs.FreeSpace(kDir, bytes);
       },
       "FreeSpace " + kDir},
      {[&] {
         std::unique_ptr<DirectoryLock> lock;
         fs.LockDirectory(kDir, lock);
       },
       "LockDirectory " + kDir},
      {[&] { fs.CreateDirectory(kDir + "New"); }, "CreateDirectory " + kDir + "New"},
      {[&] { fs.LastWriteYear(kFile); }, "LastWriteYear " + kFile},
      {[&] { fs.DirectoryExists(kDir); }, "DirectoryExists " + kDir},
      {[&] {
         std::vector<DirectoryEntry> entries;
         fs.ListDirectory(kDir, ".dat", entries);
       },
       "ListDirectory " + kDir + "*.dat"},
      {[&] { fs.DeleteFile(kFile); }, "DeleteFile " + kFile},
      {[&] { fs.DeleteDirectoryTree(kDir + "New"); }, "DeleteDirectoryTree " + kDir + "New"},
      {[&] {
         FileIdentity identity;
         fs.IdentifyFile(kFile, identity);
       },
       ""},
      {[&] { fs.CheckHeldDirectories(); }, ""},
      {[&] { fs.PauseBeforeRetry(kSharingViolation, 1); }, ""},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> before = fs.OperationLog();
    c.call();
    std::vector<std::string> expected = before;
    if (!c.logged.empty()) expected.push_back(c.logged);
    EXPECT_EQ(fs.OperationLog(), expected) << c.logged;
  }
}

// Each call of a held directory, of the directories it opens and of the
// files it opens is numbered, and fails as planned without its effect.
TEST_F(MemoryFaultTest, NumbersAndFailsTheCallsOfAHeldDirectory) {
  memory.AddDirectory(kDir + "Sub");
  std::unique_ptr<Directory> dir;
  ASSERT_EQ(fs.OpenDirectory(kDir, dir), kOk);
  std::unique_ptr<Directory> sub;
  ASSERT_EQ(dir->OpenSubdirectory("Sub", sub), kOk);
  std::unique_ptr<OutputFile> out;
  const struct {
    std::function<ErrorCode()> call;
    std::string logged;
  } cases[] = {
      {[&] {
         std::vector<DirectoryEntry> entries;
         return dir->List(".dat", entries);
       },
       "List *.dat"},
      {[&] {
         EntryFacts facts;
         return dir->Stat("Mask.dat", facts);
       },
       "Stat Mask.dat"},
      {[&] {
         std::unique_ptr<InputFile> in;
         return dir->OpenForReading("Mask.dat", in);
       },
       "OpenForReading Mask.dat"},
      {[&] { return dir->CreateNew("New.dat", Durability::kDurable, out); }, "CreateNew New.dat"},
      {[&] { return out->Write("x", 1); }, "Write New.dat"},
      {[&] { return out->Commit(); }, "Commit New.dat"},
      {[&] { return dir->OpenInPlace("Mask.dat", out); }, "OpenInPlace Mask.dat"},
      {[&] { return dir->Rename("New.dat", *sub, "Moved.dat"); }, "Rename New.dat -> Moved.dat"},
      {[&] { return sub->Remove("Moved.dat"); }, "Remove Moved.dat"},
      {[&] { return dir->CreateSubdirectory("Made"); }, "CreateSubdirectory Made"},
      {[&] {
         std::unique_ptr<Directory> parent;
         return sub->OpenParent(parent);
       },
       "OpenParent "},
      {[&] { return dir->Sync(); }, "Sync "},
      {[&] {
         std::uint64_t bytes = 0;
         return dir->FreeSpace(bytes);
       },
       "FreeSpace "},
      {[&] {
         std::unique_ptr<DirectoryLock> lock;
         return dir->Lock(lock);
       },
       "Lock "},
      {[&] { return dir->ApplyAttributes("Mask.dat", {}); }, "ApplyAttributes Mask.dat"},
      {[&] {
         std::unique_ptr<InputFile> in;
         return dir->OpenFollowed("Mask.dat", in);
       },
       "OpenFollowed Mask.dat"},
      {[&] {
         FileFacts facts;
         return dir->InspectFollowed("Mask.dat", facts);
       },
       "InspectFollowed Mask.dat"},
      {[&] { return dir->CheckReplaceable("Mask.dat"); }, "CheckReplaceable Mask.dat"},
      {[&] { return dir->OpenReplacement("Fresh.dat", Durability::kDurable, out); },
       "OpenReplacement Fresh.dat"},
      {[&] { return out->Write("x", 1); }, "Write Fresh.dat.o2t~"},
      {[&] { return out->Commit(); }, "Commit Fresh.dat"},
      {[&] { return dir->CreateEmpty("Other.dat"); }, "CreateEmpty Other.dat"},
      {[&] { return dir->Replace("Other.dat", "Third.dat", Durability::kDeferred); },
       "Replace Other.dat -> Third.dat"},
      {[&] { return dir->CheckOwnWorkFile("Third.dat"); }, "CheckOwnWorkFile Third.dat"},
      {[&] { return dir->RenameWithoutReplacing("Third.dat", "Fourth.dat"); },
       "RenameWithoutReplacing Third.dat -> Fourth.dat"},
      {[&] { return dir->CheckTreeRemovable("Sub"); }, "CheckTreeRemovable Sub"},
      {[&] { return dir->RemoveTree("Made"); }, "RemoveTree Made"},
      // Queries, never numbered.
      {[&] {
         FileIdentity identity;
         return dir->IdentifyFollowed("Mask.dat", identity);
       },
       ""},
      {[&] {
         std::string entry;
         return dir->FindTreeObstacle("Sub", entry);
       },
       ""},
      {[&] {
         EntryAttributes attributes;
         return dir->ReadAttributes("Mask.dat", attributes);
       },
       ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = fs.OperationLog();
    if (!c.logged.empty()) expected.push_back(c.logged);
    EXPECT_EQ(c.call(), kOk) << c.logged;
    EXPECT_EQ(fs.OperationLog(), expected);
  }
  EXPECT_EQ(memory.ReadFile(kDir + "Sub\\Moved.dat"), std::nullopt);
  // Links, which the memory tree refuses: a new one is numbered, reading
  // one is a query.
  std::vector<std::string> expected = fs.OperationLog();
  expected.push_back("CreateLink Link");
  EXPECT_EQ(dir->CreateLink("Mask.dat", "Link"), kAccessDenied);
  std::string target;
  EXPECT_EQ(dir->ReadLink("Mask.dat", target), kAccessDenied);
  EXPECT_EQ(fs.OperationLog(), expected);

  fs.FailAt(fs.OperationCount(), kDiskFull);
  EXPECT_EQ(dir->CreateNew("Failed.dat", Durability::kDurable, out), kDiskFull);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(memory.Exists(kDir + "Failed.dat"));
  fs.CrashAt(fs.OperationCount());
  EXPECT_THROW(dir->Remove("Mask.dat"), SimulatedCrash);
  EXPECT_EQ(memory.ReadFile(kFile), "old");
}

// A failure after the effect of a call answered by yes or no is a no.
TEST_F(MemoryFaultTest, ABoolCallFailingAfterItsEffectAnswersFalse) {
  fs.FailAfterEffectAt(0, kGeneralFailure);
  EXPECT_FALSE(fs.DeleteFile(kFile));
  EXPECT_FALSE(memory.Exists(kFile));
}

TEST_F(MemoryFaultTest, AFailedOperationChangesNothingButItsOwnStep) {
  // Whatever step fails, the target keeps its old content; only a failed
  // Write leaves the temporary file (it is removed when the file is dropped).
  for (std::uint64_t index = 0; index < 4; ++index) {
    MemoryFileSystem m;
    m.AddFile(kFile, "old");
    FaultInjectingFileSystem faults(m);
    faults.FailAt(index, kDiskFull);
    EXPECT_EQ(Replace(faults), kDiskFull) << index;
    EXPECT_EQ(m.ReadFile(kFile), "old") << index;
    EXPECT_FALSE(m.Exists(TemporaryPathFor(kFile))) << index;
  }
  fs.FailAt(1, kGeneralFailure);
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.OpenReplacement(kFile, Durability::kDurable, out), kOk);
  EXPECT_EQ(out->Write("x", 1), kGeneralFailure);
  EXPECT_EQ(memory.ReadFile(TemporaryPathFor(kFile)), "");
  EXPECT_EQ(out->Write("y", 1), kOk);
  EXPECT_EQ(memory.ReadFile(TemporaryPathFor(kFile)), "y");
}

TEST_F(MemoryFaultTest, QueriesReportAnInjectedFailureAsNoAnswer) {
  memory.AddFile(kDir + "Mask.bin", "legacy");
  std::unique_ptr<Directory> dir;
  ASSERT_EQ(fs.OpenDirectory(kDir, dir), kOk);  // call 0
  fs.FailAt(1, kAccessDenied);
  fs.FailAt(2, kAccessDenied);
  fs.FailAt(3, kAccessDenied);
  std::vector<DirectoryEntry> entries{{"stale", false}};
  EXPECT_FALSE(fs.LastWriteYear(kFile));
  EXPECT_EQ(dir->RenameWithoutReplacing("Mask.bin", "Other.bin"), kAccessDenied);
  EXPECT_FALSE(fs.ListDirectory(kDir, ".dat", entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(memory.Exists(kDir + "Mask.bin"));
  EXPECT_TRUE(fs.LastWriteYear(kFile));
}

TEST_F(MemoryFaultTest, ACrashFreezesTheStateAKilledProcessLeaves) {
  const struct {
    std::uint64_t index;
    std::optional<std::string> temporary;
  } cases[] = {
      {0, std::nullopt},   // before the temporary file exists
      {1, ""},             // created, nothing written
      {2, "new "},         // half written
      {3, "new content"},  // written, not yet in place
  };
  for (const auto& c : cases) {
    MemoryFileSystem m;
    m.AddFile(kFile, "old");
    FaultInjectingFileSystem faults(m);
    faults.CrashAt(c.index);
    // SimulatedCrash is no std::exception: code that catches those misses it.
    const auto run = [&faults] {
      try {
        Replace(faults);
      } catch (const std::exception&) {
        ADD_FAILURE() << "caught as std::exception";
      }
    };
    EXPECT_THROW(run(), SimulatedCrash) << c.index;
    EXPECT_TRUE(faults.Crashed());
    EXPECT_EQ(m.ReadFile(kFile), "old") << c.index;
    EXPECT_EQ(m.ReadFile(TemporaryPathFor(kFile)), c.temporary) << c.index;
    // Dead until revived; then the next start works on what was left.
    EXPECT_THROW(faults.LastWriteYear(kFile), SimulatedCrash);
    faults.Revive();
    EXPECT_EQ(Replace(faults), kOk);
    EXPECT_EQ(m.ReadFile(kFile), "new content");
    EXPECT_FALSE(m.Exists(TemporaryPathFor(kFile)));
    EXPECT_EQ(faults.OperationCount(), 4u);
  }
}

TEST_F(MemoryFaultTest, CrashAtEveryOperationOfARun) {
  // The pattern the conversion's tests follow: count a clean run, then
  // crash at each index in turn.
  ASSERT_EQ(Replace(fs), kOk);
  const std::uint64_t count = fs.OperationCount();
  for (std::uint64_t index = 0; index < count; ++index) {
    MemoryFileSystem m;
    m.AddFile(kFile, "old");
    FaultInjectingFileSystem faults(m);
    faults.CrashAt(index);
    EXPECT_THROW(Replace(faults), SimulatedCrash);
    EXPECT_EQ(faults.OperationCount(), index + 1);
  }
}

TEST_F(MemoryFaultTest, AFullDiskRefusesTheWriteThatDoesNotFit) {
  memory.SetCapacity(3 + 11);  // "old" beside "new content"
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.OpenReplacement(kFile, Durability::kDurable, out), kOk);
  EXPECT_EQ(out->Write("0123456789", 10), kOk);
  EXPECT_EQ(out->Write("!!", 2), kDiskFull);
  EXPECT_EQ(memory.ReadFile(TemporaryPathFor(kFile)), "0123456789");
  out.reset();
  EXPECT_EQ(memory.ReadFile(kFile), "old");
  // The temporary file's room is free again.
  EXPECT_EQ(Replace(fs), kOk);
  EXPECT_EQ(memory.ReadFile(kFile), "new content");
}

TEST_F(MemoryFaultTest, ACommitThatFindsTheTargetProtectedLeavesItAlone) {
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.OpenReplacement(kFile, Durability::kDurable, out), kOk);
  ASSERT_EQ(out->Write("new", 3), kOk);
  memory.SetReadOnly(kFile, true);
  EXPECT_EQ(out->Commit(), kAccessDenied);
  EXPECT_EQ(memory.ReadFile(kFile), "old");
  EXPECT_FALSE(memory.Exists(TemporaryPathFor(kFile)));
}

TEST_F(MemoryFaultTest, AFailureAfterTheEffectReportsTheCodeWithTheChangeMade) {
  fs.FailAfterEffectAt(3, kGeneralFailure);  // the Commit
  EXPECT_EQ(Replace(fs), kGeneralFailure);
  EXPECT_EQ(memory.ReadFile(kFile), "new content");
  EXPECT_FALSE(memory.Exists(TemporaryPathFor(kFile)));
  memory.AddFile(kDir + "staged", "staged");
  std::unique_ptr<Directory> dir;
  ASSERT_EQ(fs.OpenDirectory(kDir, dir), kOk);  // #4
  fs.FailAfterEffectAt(5, kGeneralFailure);
  EXPECT_EQ(dir->Replace("staged", "Mask.dat", Durability::kDeferred), kGeneralFailure);
  EXPECT_EQ(memory.ReadFile(kFile), "staged");
}

// A hold fails its operation and the same call on the same paths again,
// changing nothing, until it lets go; calls on other paths pass meanwhile.
// RetryWhileHeld waits it out as long as the file system grants retries.
TEST_F(MemoryFaultTest, AHoldLetsGoAfterItsAttemptsAndRetriesWaitItOut) {
  const struct {
    const char* what;
    unsigned attempts;
    std::optional<unsigned> retries;
    ErrorCode expected;
    unsigned pauses;
  } cases[] = {
      {"let go in time", 3, 5, kOk, 3},
      {"let go at the last retry", 5, 5, kOk, 5},
      {"held beyond the retries", 6, 5, kSharingViolation, 5},
      {"the memory file system grants none", 1, std::nullopt, kSharingViolation, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem m;
    m.AddFile(kFile, "old");
    m.AddFile(kDir + "staged", "staged");
    FaultInjectingFileSystem faults(m);
    if (c.retries) faults.GrantRetries(*c.retries);
    std::unique_ptr<Directory> dir;
    ASSERT_EQ(faults.OpenDirectory(kDir, dir), kOk);  // #0
    faults.HoldAt(2, kSharingViolation, c.attempts);
    EXPECT_EQ(dir->CreateEmpty("other"), kOk);  // #1, before the hold
    const ErrorCode code = RetryWhileHeld(faults, [&] {
      EXPECT_EQ(m.ReadFile(kFile), "old") << "while held";
      return dir->Replace("staged", "Mask.dat", Durability::kDurable);
    });
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(faults.PauseCount(), c.pauses);
    EXPECT_EQ(m.ReadFile(kFile), c.expected == kOk ? "staged" : "old");
  }
  // Another path, or another kind of failure, is no retry's business.
  std::unique_ptr<Directory> dir;
  ASSERT_EQ(fs.OpenDirectory(kDir, dir), kOk);  // #0
  fs.GrantRetries(5);
  fs.HoldAt(1, kSharingViolation, 1);
  EXPECT_EQ(dir->CreateEmpty("a"), kSharingViolation);
  EXPECT_EQ(dir->CreateEmpty("b"), kOk);
  EXPECT_EQ(dir->CreateEmpty("a"), kOk);
  EXPECT_FALSE(fs.PauseBeforeRetry(kDiskFull, 1));
  EXPECT_EQ(fs.PauseCount(), 0u);
}

// The memory model alone: a replacement that a killed process abandons
// keeps its temporary file; one abandoned by a live process removes it.
TEST(MemoryKill, OnlyAKilledProcessLeavesItsTemporaryFile) {
  for (const bool killed : {false, true}) {
    MemoryFileSystem m;
    m.AddFile(kFile, "old");
    {
      std::unique_ptr<OutputFile> out;
      ASSERT_EQ(m.OpenReplacement(kFile, Durability::kDurable, out), kOk);
      ASSERT_EQ(out->Write("new", 3), kOk);
      if (killed) m.Kill();
    }
    EXPECT_EQ(m.Killed(), killed);
    EXPECT_EQ(m.ReadFile(kFile), "old") << killed;
    EXPECT_EQ(m.Exists(TemporaryPathFor(kFile)), killed) << killed;
    m.Restart();
    EXPECT_FALSE(m.Killed());
    EXPECT_EQ(Replace(m), kOk) << killed;
    EXPECT_FALSE(m.Exists(TemporaryPathFor(kFile))) << killed;
  }
}

// Without the hooks of a model, the wrapper counts, fails and crashes all
// the same, and the wrapped file system cleans up as a live one does.
TEST(FaultInjectionWithoutHooks, CountsFailsAndCrashesAnyFileSystem) {
  MemoryFileSystem m;
  m.AddFile(kFile, "old");
  FaultInjectingFileSystem faults(m, FaultInjectingFileSystem::ModelHooks{});
  faults.FailAt(3, kDiskFull);  // the Commit
  EXPECT_EQ(Replace(faults), kDiskFull);
  EXPECT_EQ(faults.OperationCount(), 4u);
  EXPECT_EQ(m.ReadFile(kFile), "old");
  EXPECT_FALSE(m.Exists(TemporaryPathFor(kFile)));
  faults.CrashAt(6);  // the second Write of the next replacement
  EXPECT_THROW(Replace(faults), SimulatedCrash);
  EXPECT_TRUE(faults.Crashed());
  EXPECT_FALSE(m.Killed());
  EXPECT_FALSE(m.Exists(TemporaryPathFor(kFile)));
  faults.Revive();
  EXPECT_EQ(Replace(faults), kOk);
  EXPECT_EQ(m.ReadFile(kFile), "new content");
}

// What a power cut leaves, by the rules of the FileSystem contract: a
// change survives only once it is durable.
struct PowerCutCase {
  const char* what;
  MemoryFileSystem::DurabilityRules rules;
  std::function<void(MemoryFileSystem&)> act;
  // Every file of kDir after the power cut, with its bytes.
  std::map<std::string, std::string> left;
};

ErrorCode ReplaceWith(FileSystem& fs, const std::string& path, std::string_view bytes,
                      Durability durability) {
  std::unique_ptr<OutputFile> out;
  ErrorCode code = fs.OpenReplacement(path, durability, out);
  if (code == kOk) code = out->Write(bytes.data(), bytes.size());
  if (code == kOk) code = out->Commit();
  return code;
}

TEST(MemoryPowerCut, OnlyWhatIsDurableSurvives) {
  using Rules = MemoryFileSystem::DurabilityRules;
  const std::string staged = kDir + "Mask.o2t-new";
  const std::string other = kDir + "Other.dat";
  const auto deferred = [](const std::string& path, std::string_view bytes) {
    return [=](MemoryFileSystem& m) { ReplaceWith(m, path, bytes, Durability::kDeferred); };
  };
  const auto flush = [](MemoryFileSystem& m) { SyncDirectoryByPath(m, kDir); };
  const auto both = [](auto first, auto second) {
    return [=](MemoryFileSystem& m) {
      first(m);
      second(m);
    };
  };
  const auto rename = [&](Durability durability) {
    return [=](MemoryFileSystem& m) {
      m.AddFile(staged, "staged");  // on disk, as flushed staging leaves it
      ReplaceFileByPath(m, staged, kFile, durability);
    };
  };
  const PowerCutCase cases[] = {
      {"deferred replacement", Rules::kPosix, deferred(kFile, "new"), {{kFile, "old"}}},
      {"deferred replacement, flushed",
       Rules::kPosix,
       both(deferred(kFile, "new"), flush),
       {{kFile, "new"}}},
      {"durable replacement",
       Rules::kPosix,
       [](MemoryFileSystem& m) { ReplaceWith(m, kFile, "new", Durability::kDurable); },
       {{kFile, "new"}}},
      {"deferred replacement, Windows rules",
       Rules::kWindows,
       deferred(kFile, "new"),
       {{kFile, "new"}}},
      {"new file, deferred", Rules::kPosix, deferred(other, "new"), {{kFile, "old"}}},
      {"new file, deferred, flushed",
       Rules::kPosix,
       both(deferred(other, "new"), flush),
       {{kFile, "old"}, {other, "new"}}},
      {"half-written replacement",
       Rules::kPosix,
       [](MemoryFileSystem& m) {
         std::unique_ptr<OutputFile> out;
         m.OpenReplacement(kFile, Durability::kDurable, out);
         out->Write("new", 3);
         SyncDirectoryByPath(m, kDir);  // the temporary file is on disk, as written so far
         out->Write("er", 2);
         m.PowerCut();  // the open replacement dies with the machine
       },
       {{kFile, "old"}, {TemporaryPathFor(kFile), "new"}}},
      {"deferred rename",
       Rules::kPosix,
       rename(Durability::kDeferred),
       {{kFile, "old"}, {staged, "staged"}}},
      {"deferred rename, flushed",
       Rules::kPosix,
       both(rename(Durability::kDeferred), flush),
       {{kFile, "staged"}}},
      {"durable rename", Rules::kPosix, rename(Durability::kDurable), {{kFile, "staged"}}},
      {"deferred rename, Windows rules",
       Rules::kWindows,
       rename(Durability::kDeferred),
       {{kFile, "staged"}}},
      {"rename to a new name",
       Rules::kPosix,
       [&](MemoryFileSystem& m) {
         m.AddFile(staged, "staged");
         ReplaceFileByPath(m, staged, other, Durability::kDeferred);
       },
       {{kFile, "old"}, {staged, "staged"}}},
      {"deleted file",
       Rules::kPosix,
       [](MemoryFileSystem& m) { m.DeleteFile(kFile); },
       {{kFile, "old"}}},
      {"deleted file, flushed",
       Rules::kPosix,
       [](MemoryFileSystem& m) {
         m.DeleteFile(kFile);
         SyncDirectoryByPath(m, kDir);
       },
       {}},
      {"moved file",
       Rules::kPosix,
       [&](MemoryFileSystem& m) { RenameWithoutReplacingByPath(m, kFile, other); },
       {{kFile, "old"}}},
      {"moved file, Windows rules",
       Rules::kWindows,
       [&](MemoryFileSystem& m) { RenameWithoutReplacingByPath(m, kFile, other); },
       {{kFile, "old"}}},
      // The empty file is durable; it makes nothing else of its directory so.
      {"empty file beside a deletion",
       Rules::kPosix,
       [&](MemoryFileSystem& m) {
         m.DeleteFile(kFile);
         CreateEmptyFileByPath(m, other);
       },
       {{kFile, "old"}, {other, ""}}},
      {"sync of another directory",
       Rules::kPosix,
       both(deferred(kFile, "new"),
            [](MemoryFileSystem& m) { SyncDirectoryByPath(m, "C:\\Base\\Other\\"); }),
       {{kFile, "old"}}},
      // A directory's sync reaches its own entries and files, not those of
      // the directories below it.
      {"sync of the parent directory",
       Rules::kPosix,
       both(deferred(kFile, "new"),
            [](MemoryFileSystem& m) { SyncDirectoryByPath(m, "C:\\Base\\"); }),
       {{kFile, "old"}}},
  };
  for (const PowerCutCase& c : cases) {
    MemoryFileSystem m;
    m.SetDurabilityRules(c.rules);
    m.AddFile(kFile, "old");
    m.AddDirectory("C:\\Base\\Other");
    c.act(m);
    const MemoryFileSystem::Snapshot onDisk = m.TakeDurableSnapshot();
    m.PowerCut();
    EXPECT_EQ(m.TakeSnapshot(), onDisk) << c.what << ": the durable snapshot foretells the cut";
    EXPECT_TRUE(m.UnflushedFiles().empty()) << c.what;
    std::map<std::string, std::string> left;
    for (const auto& [path, entry] : m.TakeSnapshot()) {
      if (!entry.isDirectory && path.starts_with(kDir)) left[path] = entry.content;
    }
    EXPECT_EQ(left, c.left) << c.what;
  }
}

TEST(MemoryPowerCut, ATreeRemovedWithoutFlushComesBack) {
  MemoryFileSystem m;
  m.AddFile("C:\\Base\\BackUp\\2024\\a.dat", "a");
  FaultInjectingFileSystem faults(m);
  const MemoryFileSystem::Snapshot before = m.TakeSnapshot();
  ASSERT_EQ(faults.DeleteDirectoryTree("C:\\Base\\BackUp"), kOk);
  faults.PowerCut();
  EXPECT_EQ(m.TakeSnapshot(), before);
  faults.Revive();
  ASSERT_EQ(faults.DeleteDirectoryTree("C:\\Base\\BackUp"), kOk);
  ASSERT_EQ(SyncDirectoryByPath(faults, "C:\\Base\\"), kOk);
  faults.PowerCut();
  EXPECT_FALSE(m.Exists("C:\\Base\\BackUp"));
}

TEST(MemoryPowerCut, APowerCutAtAnOperationStopsTheProcessThere) {
  MemoryFileSystem m;
  m.AddFile(kFile, "old");
  FaultInjectingFileSystem faults(m);
  ASSERT_EQ(ReplaceWith(faults, kFile, "first", Durability::kDeferred), kOk);  // operations 0-2
  faults.PowerCutAt(5);  // the Commit of the second replacement
  try {
    ReplaceWith(faults, kFile, "second", Durability::kDurable);
    ADD_FAILURE() << "no power cut";
  } catch (const SimulatedCrash& crash) {
    EXPECT_TRUE(crash.powerCut);
    EXPECT_EQ(crash.operation, 5u);
  }
  EXPECT_TRUE(faults.Crashed());
  EXPECT_EQ(m.ReadFile(kFile), "old");
  EXPECT_FALSE(m.Exists(TemporaryPathFor(kFile)));
  faults.Revive();
  EXPECT_EQ(ReplaceWith(faults, kFile, "third", Durability::kDeferred), kOk);
  EXPECT_EQ(m.ReadFile(kFile), "third");
}

}  // namespace
}  // namespace o2t
