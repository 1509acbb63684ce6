// --keep-original under a failure, kill or power cut at every operation of
// the copy: the copy is absent or whole, the base untouched, and the same
// command again finishes both.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/memory/FaultInjectingFileSystem.h"
#include "tests/app/ConsoleRun.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::FaultyMemory;
using testing::RunProgram;
using testing::SampleBase;
using Snapshot = MemoryFileSystem::Snapshot;

const std::string kKept = "C:\\Kept";

// The entries below `prefix`, by the rest of their paths.
Snapshot Below(const Snapshot& tree, const std::string& prefix) {
  Snapshot below;
  for (const auto& [path, entry] : tree) {
    if (path.starts_with(prefix)) below[path.substr(prefix.size())] = entry;
  }
  return below;
}

// The copy holds the base's DBF and BackUp as they were, and the record.
bool HoldsTheOriginal(const Snapshot& now, const Snapshot& original) {
  Snapshot copy = Below(now, kKept + "\\");
  if (copy.erase("o2t-original.o2t-record") != 1 || copy.erase("") != 1) return false;
  Snapshot expected;
  for (const char* top : {"DBF", "BackUp"}) {
    for (const auto& [path, entry] : Below(original, "C:\\Base\\" + std::string(top))) {
      expected[top + path] = entry;
    }
  }
  return copy == expected;
}

TEST(KeepOriginal, AbsentOrWholeWhateverStopsTheCopy) {
  const std::vector<std::string> options = {"--keep-original", kKept};
  std::vector<std::string> log;
  {
    FaultyMemory clean;
    SampleBase().AddTo(clean.memory);
    ASSERT_EQ(RunProgram(clean.faults, options).code, kExitConverted);
    log = clean.faults.OperationLog();
  }
  // Up to the first change of the base: its first legacy move.
  const auto firstChange = std::find_if(log.begin(), log.end(), [](const std::string& operation) {
    return operation.starts_with("RenameWithoutReplacing ");
  });
  ASSERT_NE(firstChange, log.end());
  // A fault in any operation up to there; later ones meet a whole copy.
  const auto changes = static_cast<std::uint64_t>(firstChange - log.begin());
  for (std::uint64_t index = 0; index <= changes; ++index) {
    for (const char* fault : {"failure", "kill", "power cut"}) {
      SCOPED_TRACE(std::string(fault) + " at #" + std::to_string(index) + " " +
                   log[static_cast<std::size_t>(index)]);
      FaultyMemory fs;
      SampleBase().AddTo(fs.memory);
      const Snapshot original = fs.memory.TakeSnapshot();
      if (std::string_view(fault) == "failure") {
        fs.faults.FailAt(index, kGeneralFailure);
      } else if (std::string_view(fault) == "kill") {
        fs.faults.CrashAt(index);
      } else {
        fs.faults.PowerCutAt(index);
      }
      RunProgram(fs.faults, options);
      if (fs.faults.Crashed()) fs.faults.Revive();
      const Snapshot after = fs.memory.TakeSnapshot();
      const bool whole = HoldsTheOriginal(after, original);
      // (What a kill leaves beside it under a name of ours is no copy.)
      EXPECT_TRUE(whole || Below(after, kKept + "\\").empty()) << "a copy neither absent nor whole";
      EXPECT_TRUE(whole || Below(after, "C:\\Base\\") == Below(original, "C:\\Base\\"))
          << "the base changed without a whole copy";
      // The same command again finishes the base and leaves the copy whole.
      fs.faults.Revive();
      const testing::ProgramRun again = RunProgram(fs.faults, options);
      EXPECT_TRUE(again.code == kExitConverted || again.code == kExitRefused) << again.err;
      EXPECT_TRUE(HoldsTheOriginal(fs.memory.TakeSnapshot(), original));
      EXPECT_TRUE(Below(fs.memory.TakeSnapshot(), kKept + ".o2t-copy").empty());
    }
  }
}

// What the user keeps at the destination is never taken for room, whatever
// query fails: the start stops, the base and the destination as they were.
TEST(KeepOriginal, ADestinationInUseSurvivesEveryFailure) {
  const std::vector<std::string> options = {"--keep-original", kKept};
  const auto prepare = [](MemoryFileSystem& memory) {
    SampleBase().AddTo(memory);
    memory.AddFile(kKept + "\\mine.txt", "mine");
  };
  std::vector<std::string> log;
  {
    FaultyMemory clean;
    prepare(clean.memory);
    ASSERT_EQ(RunProgram(clean.faults, options).code, kExitFailed);
    log = clean.faults.OperationLog();
  }
  for (std::uint64_t index = 0; index < log.size(); ++index) {
    SCOPED_TRACE("failure at #" + std::to_string(index) + " " +
                 log[static_cast<std::size_t>(index)]);
    FaultyMemory fs;
    prepare(fs.memory);
    const Snapshot before = fs.memory.TakeSnapshot();
    fs.faults.FailAt(index, kGeneralFailure);
    EXPECT_NE(RunProgram(fs.faults, options).code, kExitConverted);
    EXPECT_EQ(fs.memory.TakeSnapshot(), before);
  }
}

}  // namespace
}  // namespace o2t
