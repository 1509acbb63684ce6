// The kept original on the real disk: the copy reads the base the start
// holds, never what took its name since.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "conversion/BaseLocations.h"
#include "conversion/OriginalCopy.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "tests/platform/TestDisk.h"

namespace o2t {
namespace {

using testdisk::MakeDirectory;
using testdisk::ReadFile;
using testdisk::WriteFile;

void MakeBase(const std::string& base, const std::string& bytes) {
  MakeDirectory(base);
  MakeDirectory(base + "/DBF");
  WriteFile(base + "/DBF/Table.dat", bytes);
  MakeDirectory(base + "/BackUp");
  WriteFile(base + "/BackUp/Old.dat", bytes + " backup");
}

TEST(HeldBaseCopy, CopiesTheHeldBaseNotWhatTookItsNameSince) {
  const testdisk::TemporaryDirectory dir;
  const std::string base = dir.Path() + "Base";
  MakeBase(base, "held");
  const std::unique_ptr<FileSystem> fs = CreateSystemFileSystem();
  const BaseLocations locations = LocateBase(base + "/", fs->Separator());
  std::unique_ptr<DirectoryLock> hold;
  ASSERT_EQ(fs->LockDirectory(locations.dataDir, hold), kOk);
  // Another user moves the base away and plants one of their own.
  ASSERT_EQ(std::rename(base.c_str(), (dir.Path() + "Away").c_str()), 0);
  MakeBase(base, "planted");

  const std::string kept = dir.Path() + "Kept";
  try {
    OriginalCopy(*fs, locations, kept).Make();
  } catch (const EInOutError&) {
    // Stopping is as good: nothing of the planted base is kept then.
    EXPECT_EQ(ReadFile(kept + "/DBF/Table.dat"), std::nullopt);
    return;
  }
  EXPECT_EQ(ReadFile(kept + "/DBF/Table.dat"), "held");
  EXPECT_EQ(ReadFile(kept + "/BackUp/Old.dat"), "held backup");
}

}  // namespace
}  // namespace o2t
