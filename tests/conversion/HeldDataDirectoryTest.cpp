// The run's own files go through the data directory it holds, whatever
// takes the directory's name while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "conversion/BaseLocations.h"
#include "conversion/ConversionRun.h"
#include "conversion/RunProgress.h"
#include "conversion/WorkFiles.h"
#include "table/CellArena.h"
#include "tests/conversion/TestSupport.h"

namespace o2t {
namespace {

using testing::kDataDir;
using testing::kProgramDir;

const std::string kAway = kProgramDir + "Away\\";

// The names directly in `directory`, as the tree holds them.
std::vector<std::string> NamesIn(const MemoryFileSystem& fs, const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& [path, entry] : fs.TakeSnapshot()) {
    if (path.size() > directory.size() && path.starts_with(directory)) {
      names.push_back(path.substr(directory.size()));
    }
  }
  return names;
}

// Renames the data directory away once the first table is staged and puts
// another directory at its name, with tables of their own at the names of
// the tables.
class SwapDataDirectory final : public RunProgress {
 public:
  explicit SwapDataDirectory(MemoryFileSystem& fs) : fs_(fs) {}
  void TableDone(std::size_t index, const TableFacts& /*facts*/) override {
    if (index != 0) return;
    std::unique_ptr<Directory> base;
    ASSERT_EQ(fs_.OpenDirectory(kProgramDir, base), kOk);
    ASSERT_EQ(base->Rename("DBF", *base, "Away"), kOk);
    fs_.AddDirectory(kDataDir);
    for (const std::string& name : NamesIn(fs_, kAway)) {
      if (name.ends_with(".dat")) fs_.AddFile(kDataDir + name, "theirs\r\n");
    }
    others_ = NamesIn(fs_, kDataDir);
  }
  std::vector<std::string> others_;

 private:
  MemoryFileSystem& fs_;
};

// The staged files and the journal land in the data directory the run
// opened, none in the one that took its name; the commit then finds
// nothing of the run's at that name and stops, the other tables untouched.
TEST(HeldDataDirectory, RunsFilesStayInTheDirectoryFirstOpened) {
  MemoryFileSystem fs;
  testing::SampleBase().AddTo(fs);
  const BaseLocations locations = LocateBase(fs.ProgramDirectory(), fs.Separator());
  const auto arena = std::make_shared<CellArena>();
  TCellTable source(arena);
  TCellTable target(arena);
  ConversionRun run(fs, locations, source, target, testing::kTemplate);
  SwapDataDirectory swap(fs);
  run.SetProgress(&swap);
  EXPECT_THROW(run.ConvertBase(), EInOutError);

  ASSERT_EQ(swap.others_.size(), 3u);
  EXPECT_EQ(NamesIn(fs, kDataDir), swap.others_);
  for (const std::string& name : swap.others_) {
    EXPECT_EQ(fs.ReadFile(kDataDir + name), "theirs\r\n") << name;
  }
  const std::vector<std::string> away = NamesIn(fs, kAway);
  for (const std::string& name :
       {std::string(kJournalName), StagedFileName(0), StagedFileName(1), StagedFileName(2)}) {
    EXPECT_NE(std::find(away.begin(), away.end(), name), away.end()) << name;
  }
}

}  // namespace
}  // namespace o2t
