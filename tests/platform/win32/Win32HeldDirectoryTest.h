// The fixture of the Win32 held directory's own tests: a fresh directory on
// the disk, the system's file system, and directories held from it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "tests/platform/TestDisk.h"

namespace o2t {

class Win32HeldDirectoryTest : public testing::Test {
 public:
  std::string At(std::string_view name) const { return dir.Path() + std::string(name); }

  std::unique_ptr<Directory> Hold(const std::string& path) {
    std::unique_ptr<Directory> held;
    EXPECT_EQ(fs->OpenDirectory(path, held), kOk) << path;
    return held;
  }

  testdisk::TemporaryDirectory dir;
  std::unique_ptr<FileSystem> fs = CreateSystemFileSystem();
};

}  // namespace o2t
