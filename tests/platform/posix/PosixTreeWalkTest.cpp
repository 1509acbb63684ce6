// The tree walk on the real disk: a tree far deeper than a path can name,
// under a limit of descriptors that one per level would exhaust at once.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>

#include "platform/FileSystem.h"
#include "tests/platform/TestDisk.h"
#include "tests/platform/TreeWalkSupport.h"

namespace o2t {
namespace {

// The soft limit of open descriptors lowered while this lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t most) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = most;
    set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

TEST(PosixTreeWalk, WalksAndRemovesThreeThousandLevelsUnderSixtyFourDescriptors) {
  constexpr std::size_t kDepth = 3000;
  testdisk::TemporaryDirectory dir;
  const std::unique_ptr<FileSystem> fs = CreateSystemFileSystem();
  std::unique_ptr<Directory> held;
  ASSERT_EQ(fs->OpenDirectory(dir.Path(), held), kOk);
  CountedDirectory::Count count;
  CountedDirectory root(std::move(held), count);
  const DescriptorLimit limit(64);
  ASSERT_TRUE(limit.Set());
  ASSERT_EQ(MakeChain(root, kDepth, "level"), kOk);

  RecordingVisitor visitor;
  ASSERT_EQ(WalkTree(root, visitor), kOk);
  EXPECT_EQ(visitor.visits, kDepth);
  EXPECT_EQ(visitor.leaves, kDepth);
  EXPECT_LE(count.most, 3);

  RemovingVisitor removal;
  ASSERT_EQ(WalkTree(root, removal), kOk);
  EXPECT_TRUE(testdisk::EntryNames(dir.Path()).empty());
}

// A directory of the tree moved out of it while its contents are walked:
// the way back up leads elsewhere, and the walk stops there, never
// removing the directory from the one it now lies in.
TEST(PosixTreeWalk, StopsWhereTheWayBackLeadsOutOfTheTree) {
  testdisk::TemporaryDirectory dir;
  testdisk::MakeDirectory(dir.Path() + "tree");
  testdisk::MakeDirectory(dir.Path() + "tree/a");
  testdisk::MakeDirectory(dir.Path() + "tree/a/b");
  testdisk::WriteFile(dir.Path() + "tree/a/b/c.dat", "c");
  testdisk::MakeDirectory(dir.Path() + "outside");
  const std::unique_ptr<FileSystem> fs = CreateSystemFileSystem();
  std::unique_ptr<Directory> root;
  ASSERT_EQ(fs->OpenDirectory(dir.Path() + "tree", root), kOk);
  struct MovingOut final : TreeVisitor {
    ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
      if (entry.name == "c.dat") {
        EXPECT_EQ(::rename((top + "tree/a/b").c_str(), (top + "outside/b").c_str()), 0);
      }
      enter = entry.isDirectory;
      return enter ? kOk : in.Remove(entry.name);
    }
    ErrorCode Leave(Directory& in, const std::string& name) override { return in.Remove(name); }
    std::string top;
  } visitor;
  visitor.top = dir.Path();
  EXPECT_EQ(WalkTree(*root, visitor), kAccessDenied);
  EXPECT_EQ(testdisk::EntryNames(dir.Path() + "outside"), std::vector<std::string>{"b"});
  EXPECT_EQ(testdisk::EntryNames(dir.Path() + "tree"), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace o2t
