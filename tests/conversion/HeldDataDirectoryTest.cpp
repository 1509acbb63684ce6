// The run's files go through the data and program directories it holds,
// whatever takes their names while it runs.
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

// Converts the base of `fs`, `progress` told of each step; the legacy
// names renamed first, as a start renames them.
void Convert(MemoryFileSystem& fs, RunProgress& progress) {
  const BaseLocations locations = LocateBase(fs.ProgramDirectory(), fs.Separator());
  ASSERT_EQ(RenameLegacyFiles(fs, locations), nullptr);
  const auto arena = std::make_shared<CellArena>();
  TCellTable source(arena);
  TCellTable target(arena);
  ConversionRun run(fs, locations, source, target, testing::kTemplate);
  run.SetProgress(&progress);
  run.ConvertBase();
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

// Every file of the run goes through the data directory it opened, none
// through the one that took its name: the run converts the directory it
// holds, the other's tables untouched. (Where the backend tells that a held
// directory lost its name, POSIX, the run stops before its commit instead.)
TEST(HeldDataDirectory, RunsFilesStayInTheDirectoryFirstOpened) {
  MemoryFileSystem fs;
  testing::SampleBase().AddTo(fs);
  SwapDataDirectory swap(fs);
  EXPECT_NO_THROW(Convert(fs, swap));

  ASSERT_EQ(swap.others_.size(), 4u);
  EXPECT_EQ(NamesIn(fs, kDataDir), swap.others_);
  for (const std::string& name : swap.others_) {
    EXPECT_EQ(fs.ReadFile(kDataDir + name), "theirs\r\n") << name;
  }
  const std::vector<std::string> away = NamesIn(fs, kAway);
  EXPECT_NE(std::find(away.begin(), away.end(), "Delen.bin"), away.end());
  for (const std::string& name : {std::string(kJournalName), StagedFileName(0), StagedFileName(1),
                                  StagedFileName(2), StagedFileName(3)}) {
    EXPECT_EQ(std::find(away.begin(), away.end(), name), away.end()) << name;
  }
}

const std::string kMoved = "C:\\Moved\\";

// Renames the program's directory away once the tables are listed and puts
// another base at its name, with a backup directory and tables of its own.
class SwapBase final : public RunProgress {
 public:
  explicit SwapBase(MemoryFileSystem& fs) : fs_(fs) {}
  void TablesListed(std::size_t /*count*/) override {
    std::unique_ptr<Directory> drive;
    ASSERT_EQ(fs_.OpenDirectory("C:\\", drive), kOk);
    ASSERT_EQ(drive->Rename("Base", *drive, "Moved"), kOk);
    fs_.AddFile(testing::kBackupDir + "\\keep.bak", "keep");
    fs_.AddFile(kDataDir + "Etalon.dat", "theirs\r\n");
  }

 private:
  MemoryFileSystem& fs_;
};

// The backup directory, the marker and the template's copy all go through
// the directories the run holds: the base moved away is finished whole,
// and the one that took its name keeps its backup directory and tables.
TEST(HeldBaseDirectory, BackupMarkerAndTemplateStayInTheBaseFirstOpened) {
  MemoryFileSystem fs;
  const testing::SampleBase base;
  base.AddTo(fs);
  const MemoryFileSystem::Snapshot converted = base.Converted(fs);
  SwapBase swap(fs);
  ASSERT_NO_THROW(Convert(fs, swap));

  MemoryFileSystem::Snapshot moved;
  MemoryFileSystem::Snapshot expected;
  for (const auto& [path, entry] : fs.TakeSnapshot()) {
    if (path.starts_with(kMoved)) moved[kProgramDir + path.substr(kMoved.size())] = entry;
  }
  for (const auto& [path, entry] : converted) {
    if (path.starts_with(kProgramDir)) expected[path] = entry;
  }
  EXPECT_EQ(moved, expected);
  EXPECT_EQ(fs.ReadFile(testing::kBackupDir + "\\keep.bak"), "keep");
  EXPECT_EQ(fs.ReadFile(kDataDir + "Etalon.dat"), "theirs\r\n");
  EXPECT_FALSE(fs.Exists(testing::kMarker));
}

}  // namespace
}  // namespace o2t
