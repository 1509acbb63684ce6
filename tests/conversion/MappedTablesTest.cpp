// The run on tables mapped into memory, as the POSIX backend gives them,
// instead of read: the same base, whatever the commit does to the files.
#include <gtest/gtest.h>

#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using Mapping = MemoryFileSystem::Mapping;

TEST(MappedTables, RunLeavesTheBaseThatReadingTheTablesLeaves) {
  for (const Mapping mapping : {Mapping::kSurvivesReplacement, Mapping::kWrittenOverInPlace}) {
    testing::SampleBase base;
    MemoryFileSystem fs;
    base.AddTo(fs);
    fs.SetMapping(mapping);
    const MemoryFileSystem::Snapshot expected = base.Converted(fs);
    const auto result = testing::StartProgram(fs);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(result.outcome, RunOutcome::kConverted);
    EXPECT_EQ(fs.TakeSnapshot(), expected);
  }
}

}  // namespace
}  // namespace o2t
