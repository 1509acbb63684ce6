// The tree walk on the memory file system: its order, its bound on open
// directories whatever the depth, and a tree changed under it.

#include <gtest/gtest.h>

#include "platform/memory/MemoryFileSystem.h"
#include "tests/platform/TreeWalkSupport.h"

namespace o2t {
namespace {

class TreeWalkTest : public testing::Test {
 protected:
  std::unique_ptr<Directory> Counted(const std::string& path) {
    std::unique_ptr<Directory> held;
    EXPECT_EQ(fs.OpenDirectory(path, held), kOk);
    return std::make_unique<CountedDirectory>(std::move(held), count);
  }

  MemoryFileSystem fs{MemoryFileSystem::Style::kPosix};
  CountedDirectory::Count count;
};

// Each entry before what is below it, each directory left after its
// contents, in the order of the listing; a directory not entered is
// visited alone.
TEST_F(TreeWalkTest, VisitsBeforeAndLeavesAfterTheContents) {
  fs.AddFile("/t/a/x.dat", "x");
  fs.AddFile("/t/a/b/y.dat", "y");
  fs.AddFile("/t/a/skip/z.dat", "z");
  fs.AddDirectory("/t/a/b/empty");
  fs.AddFile("/t/c.dat", "c");
  const auto root = Counted("/t");
  RecordingVisitor visitor;
  visitor.skipped = "skip";
  ASSERT_EQ(WalkTree(*root, visitor), kOk);
  EXPECT_EQ(visitor.events, (std::vector<std::string>{
                                "visit a", "visit x.dat", "visit b", "visit y.dat", "visit empty",
                                "leave empty", "leave b", "visit skip", "leave a", "visit c.dat"}));
  EXPECT_EQ(count.open, 1);
}

// Deeper than any stack would take by recursion, with three directories
// open at most; the walk removes the tree on its way back up.
TEST_F(TreeWalkTest, WalksTwentyThousandLevelsWithThreeDirectoriesOpen) {
  constexpr std::size_t kDepth = 20000;
  fs.AddDirectory("/t");
  const auto root = Counted("/t");
  ASSERT_EQ(MakeChain(*root, kDepth, "d"), kOk);
  count.most = count.open;
  RecordingVisitor visitor;
  ASSERT_EQ(WalkTree(*root, visitor), kOk);
  EXPECT_EQ(visitor.visits, kDepth);
  EXPECT_EQ(visitor.leaves, kDepth);
  EXPECT_LE(count.most, 3);

  RemovingVisitor removal;
  ASSERT_EQ(WalkTree(*root, removal), kOk);
  std::vector<DirectoryEntry> left;
  ASSERT_EQ(root->List("", left), kOk);
  EXPECT_TRUE(left.empty());
}

// A stop asked for by the visitor ends the walk with its code at once.
TEST_F(TreeWalkTest, AVisitorsCodeStopsTheWalk) {
  fs.AddFile("/t/a/b/y.dat", "y");
  fs.AddFile("/t/c.dat", "c");
  const auto root = Counted("/t");
  struct Stopping final : RecordingVisitor {
    ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
      RecordingVisitor::Visit(in, entry, enter);
      return entry.name == "b" ? kDiskFull : kOk;
    }
  } visitor;
  EXPECT_EQ(WalkTree(*root, visitor), kDiskFull);
  EXPECT_EQ(visitor.events, (std::vector<std::string>{"visit a", "visit b"}));
}

}  // namespace
}  // namespace o2t
