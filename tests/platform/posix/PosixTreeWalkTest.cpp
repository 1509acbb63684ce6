// The tree walk on the real disk: a tree far deeper than a path can name,
// under a limit of descriptors that one per level would exhaust at once.

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace o2t
