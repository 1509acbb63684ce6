// Another mounted file system inside a tree, or the tree's own directory
// one: never entered, never emptied, refused by the check and kept by the
// removal, which removes all else it can. Mounting needs root.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <memory>
#include <string>

#include "platform/PathEntries.h"
#include "tests/platform/posix/PosixBaseFixture.h"

namespace o2t {
namespace {

struct MountCase {
  const char* what;
  const char* mountPoint;  // in the base
  bool bind;               // of a directory beside BackUp, on the same file system
};

class PosixTreeMountTest : public PosixBaseFixture,
                           public testing::WithParamInterface<MountCase> {};

TEST_P(PosixTreeMountTest, IsNeitherEnteredNorEmptied) {
  const MountCase& c = GetParam();
  if (!Root()) GTEST_SKIP() << "needs root";
  const auto make = [&](const std::string& name) {
    if (!Exists(name)) testdisk::MakeDirectory(At(name));
  };
  make("BackUp");
  make("BackUp/old");
  make(c.mountPoint);
  make("elsewhere");
  const std::string source = c.bind ? At("elsewhere") : "tmpfs";
  ASSERT_EQ(::mount(source.c_str(), At(c.mountPoint).c_str(), c.bind ? nullptr : "tmpfs",
                    c.bind ? MS_BIND : 0, nullptr),
            0)
      << c.what;
  const std::shared_ptr<void> unmount(nullptr,
                                      [&](void*) { ::umount2(At(c.mountPoint).c_str(), 0); });
  make("BackUp/old");
  Write("BackUp/old/copy.dat", "old");
  const std::string kept = std::string(c.mountPoint) + "/kept.dat";
  Write(kept, "kept");
  const bool treeMounted = std::string(c.mountPoint) == "BackUp";

  EXPECT_EQ(CheckTreeRemovableByPath(*fs_, At("BackUp")), kAccessDenied);
  EXPECT_EQ(Read("BackUp/old/copy.dat"), "old");
  EXPECT_EQ(fs_->DeleteDirectoryTree(At("BackUp")), kAccessDenied);
  EXPECT_EQ(Read(kept), "kept");
  // Only what lies on the tree's own file system goes.
  EXPECT_EQ(Exists("BackUp/old/copy.dat"), treeMounted);
}

INSTANTIATE_TEST_SUITE_P(Mounts, PosixTreeMountTest,
                         testing::Values(MountCase{"SmallDiskInside", "BackUp/old/disk", false},
                                         MountCase{"BindMountInside", "BackUp/old/bound", true},
                                         MountCase{"TheTreeItselfMounted", "BackUp", false}),
                         [](const testing::TestParamInfo<MountCase>& named) {
                           return std::string(named.param.what);
                         });

}  // namespace
}  // namespace o2t
