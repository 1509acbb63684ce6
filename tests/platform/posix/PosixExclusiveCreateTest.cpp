// The temporary file of a replacement is created new, never opened: this
// executable interposes the system's openat, and at the program's creation
// of a temporary file puts a second name of another file at that name
// first, as another user of a shared directory could between the removal
// of a leftover and the creation. Opened without O_EXCL, the replacement
// would write into that other file.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "tests/platform/TestDisk.h"

namespace {

// What the interposed openat does before a creation at a name ending in
// the temporary suffix: set by the test, one at a time.
struct Plant {
  std::string victim;  // made the second name of the file created
  bool done = false;
};
Plant* plant = nullptr;

}  // namespace

extern "C" int openat(int directory, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  using Real = int (*)(int, const char*, int, ...);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "openat"));
  const std::string_view asked(name);
  if (plant != nullptr && !plant->done && (flags & O_CREAT) != 0 &&
      asked.ends_with(o2t::kTemporarySuffix)) {
    plant->done = true;
    ::linkat(AT_FDCWD, plant->victim.c_str(), directory, name, 0);
  }
  return real(directory, name, flags, mode);
}

namespace o2t {
namespace {

TEST(PosixExclusiveCreate, NameTakenBeforeTheCreationIsNeverWrittenThrough) {
  testdisk::TemporaryDirectory dir;
  testdisk::WriteFile(dir.Path() + "victim", "victim's bytes");
  testdisk::WriteFile(dir.Path() + "t.dat", "table");
  const std::unique_ptr<FileSystem> fs = CreateSystemFileSystem();
  Plant planted{dir.Path() + "victim"};
  plant = &planted;
  std::unique_ptr<OutputFile> out;
  const ErrorCode opened = fs->OpenReplacement(dir.Path() + "t.dat", Durability::kDurable, out);
  if (opened == kOk) {
    EXPECT_EQ(out->Write("converted", 9), kOk);
    out->Commit();
  }
  plant = nullptr;
  EXPECT_TRUE(planted.done) << "no temporary file was created";
  EXPECT_EQ(opened, kAccessDenied);
  EXPECT_EQ(testdisk::ReadFile(dir.Path() + "victim"), "victim's bytes");
  EXPECT_EQ(testdisk::ReadFile(dir.Path() + "t.dat"), "table");
}

}  // namespace
}  // namespace o2t
