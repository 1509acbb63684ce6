// Tests of the file system that tells a run's progress of the bytes moved.
#include <gtest/gtest.h>

#include <string>

#include "conversion/ProgressFileSystem.h"
#include "conversion/RunProgress.h"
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

TEST(ProgressFileSystem, EveryByteReadOrWrittenIsReportedInBlocks) {
  // Over two blocks, so that a long read or write is heard of part way.
  const std::string row = std::string(1000, 'x') + "\t" + std::string(1000, 'y') + "\r\n";
  std::string bytes;
  while (bytes.size() <= 2 * ProgressFileSystem::kBlock) bytes += row;
  const std::string path = "C:\\Base\\DBF\\t.dat";
  for (const auto mapping :
       {MemoryFileSystem::Mapping::kNone, MemoryFileSystem::Mapping::kSurvivesReplacement}) {
    SCOPED_TRACE(static_cast<int>(mapping));
    MemoryFileSystem memory;
    memory.SetMapping(mapping);
    memory.AddFile(path, bytes);
    CountingProgress progress;
    ProgressFileSystem fs(memory, progress);

    TCellTable table;
    LoadTableFile(fs, path, table);
    EXPECT_EQ(progress.moved, bytes.size());
    if (mapping == MemoryFileSystem::Mapping::kNone) {
      EXPECT_GE(progress.calls, 3);
    }

    progress.moved = 0;
    progress.calls = 0;
    SaveTableFile(fs, path, table);
    EXPECT_EQ(progress.moved, bytes.size());
    EXPECT_GE(progress.calls, 3);
    EXPECT_EQ(memory.ReadFile(path), bytes);
  }
}

}  // namespace
}  // namespace o2t
