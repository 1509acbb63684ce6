// A fresh directory on the real disk and the system file system, for the
// tests of the POSIX file system on a base that other users can write to.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "tests/platform/TestDisk.h"

namespace o2t {

// The unprivileged user that plays the other user of a shared base.
inline constexpr uid_t kOtherUser = 65534;

class PosixBaseFixture : public testing::Test {
 public:
  std::string At(const std::string& name) const { return dir_.Path() + name; }

  void Write(const std::string& name, std::string_view bytes, mode_t mode = 0644) {
    testdisk::WriteFile(At(name), bytes);
    ASSERT_EQ(::chmod(At(name).c_str(), mode), 0);
  }
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), At(name).c_str()), 0) << name;
  }
  void GiveAway(const std::string& name) {
    ASSERT_EQ(::lchown(At(name).c_str(), kOtherUser, kOtherUser), 0) << name;
  }
  std::string Read(const std::string& name) { return testdisk::ReadFile(At(name)).value_or("-"); }
  mode_t Mode(const std::string& name) {
    struct stat status {};
    return ::lstat(At(name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }
  bool Exists(const std::string& name) {
    struct stat status {};
    return ::lstat(At(name).c_str(), &status) == 0;
  }
  static bool Root() { return ::geteuid() == 0; }

  testdisk::TemporaryDirectory dir_;
  std::unique_ptr<FileSystem> fs_ = CreateSystemFileSystem();
};

}  // namespace o2t
