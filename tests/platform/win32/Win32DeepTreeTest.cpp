// The Win32 backend's tree walk on a tree far deeper than a thread's stack
// would allow a walk of one call per level. The tree is built with the
// system's own calls on literal ("\\?\") paths; the walk runs on a thread
// left with little stack, so that a modest depth shows what the path limit
// (some 16,000 levels of one-letter names) would do with a full stack.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/PathEntries.h"
#include "tests/platform/TestDisk.h"

namespace o2t {
namespace {

namespace disk = testdisk;

// Stack left to the walk: room for it and the system calls it makes, not
// for a walk of one call per level through a few dozen levels.
constexpr std::size_t kStackLeft = 32 * 1024;
// Levels of one-letter directories: several times what such a walk gets
// through in kStackLeft, few enough to walk in seconds under Wine, whose
// path lookups grow with the depth.
constexpr int kDepth = 200;

struct StackLimitedRun {
  const std::function<void()>* work;
};

// Takes all of the thread's stack but kStackLeft, then runs the work: the
// system may give a thread more than asked (Wine at least 1 MiB), so the
// stack is measured rather than set.
DWORD WINAPI RunWithLittleStack(void* parameter) {
  MEMORY_BASIC_INFORMATION stack{};
  ::VirtualQuery(&stack, &stack, sizeof stack);
  const auto here = reinterpret_cast<std::size_t>(&stack);
  const auto bottom = reinterpret_cast<std::size_t>(stack.AllocationBase);
  const std::size_t taken = here - bottom > kStackLeft ? here - bottom - kStackLeft : 0;
  volatile char* const reserved = static_cast<char*>(__builtin_alloca(taken));
  reserved[0] = 0;
  (*static_cast<const StackLimitedRun*>(parameter)->work)();
  reserved[0] = 1;
  return 0;
}

// Runs `work` on a thread of its own with kStackLeft of stack, and waits.
// A thread whose stack overflows ends there, its work unfinished.
void RunWithLittleStack(const std::function<void()>& work) {
  StackLimitedRun run{&work};
  const HANDLE thread = ::CreateThread(nullptr, 0, RunWithLittleStack, &run, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
}

// A tree of kDepth nested directories "d" under BackUp, with a file at the
// bottom, is checked, its held file named with its full path, and removed
// to the last entry: the depth costs the walk no stack.
TEST(Win32DeepTreeTest, TreeDeeperThanTheStackIsWalkedWhole) {
  disk::TemporaryDirectory dir;
  const std::unique_ptr<FileSystem> fs = CreateSystemFileSystem();
  const std::string tree = dir.Path() + "BackUp";
  std::string deepest = "\\\\?\\" + tree;
  std::string relative;
  disk::MakeDirectory(deepest);
  for (int level = 0; level < kDepth; ++level) {
    deepest += "\\d";
    relative += "d\\";
    disk::MakeDirectory(deepest);
  }
  disk::WriteFile(deepest + "\\held.bak", "held");

  // What a walk that never finished leaves: no code the walk could give.
  constexpr ErrorCode kNotWalked = 0xFFFFFFFF;
  ErrorCode whileHeld = kNotWalked, obstacleCode = kNotWalked;
  ErrorCode check = kNotWalked, removal = kNotWalked;
  std::string obstacle;
  {
    const std::shared_ptr<void> holder = disk::HoldExclusively(deepest + "\\held.bak");
    RunWithLittleStack([&] {
      whileHeld = CheckTreeRemovableByPath(*fs, tree);
      obstacleCode = FindTreeObstacleByPath(*fs, tree, obstacle);
    });
  }
  RunWithLittleStack([&] {
    check = CheckTreeRemovableByPath(*fs, tree);
    removal = fs->DeleteDirectoryTree(tree);
  });
  EXPECT_EQ(whileHeld, kSharingViolation);
  EXPECT_EQ(obstacleCode, kSharingViolation);
  EXPECT_TRUE(obstacle == relative + "held.bak") << obstacle;
  EXPECT_EQ(check, kOk);
  EXPECT_EQ(removal, kOk);
  EXPECT_TRUE(disk::EntryNames(dir.Path()).empty());
}

}  // namespace
}  // namespace o2t
