// Runs the FileSystem contract on the file system of the machine the tests
// run on (POSIX natively, Win32 under Wine), each test in a fresh temporary
// directory built with the platform's own calls.

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#ifndef _WIN32
#include "platform/posix/PosixFiles.h"
#endif
#include "tests/platform/DirectoryContract.h"
#include "tests/platform/FileSystemContract.h"
#include "tests/platform/TestDisk.h"

namespace o2t {
namespace {

class SystemDisk final : public ContractDisk {
 public:
  FileSystem& Files() override { return *fs_; }
  DiskTraits Traits() const override {
    // Windows itself ignores the case of every name and the Win32 backend
    // does not map files; the POSIX backend maps them.
    const bool windows = fs_->Separator() == "\\";
    return {.workFileNamesIgnoreCase = windows,
            .windowsNames = windows,
            .nonAsciiLettersIgnoreCase = windows,
            .replacesReadOnlyLeftoverTemporaryFile = true,
            .mapsFiles = !windows,
            .treeRemovalGoesOnPastAFailure = false,
            .heldDirectoryRenames = !windows,
            .makesLinks = !windows};
  }
  const std::string& Root() const override { return dir_.Path(); }

  void WriteFile(const std::string& path, std::string_view bytes) override {
    testdisk::WriteFile(path, bytes);
  }
  std::optional<std::string> ReadFile(const std::string& path) override {
    return testdisk::ReadFile(path);
  }
  void MakeDirectory(const std::string& path) override { testdisk::MakeDirectory(path); }
  void RemoveAll(const std::string& path) override { testdisk::RemoveAll(path); }
  std::vector<std::string> EntryNames(const std::string& directory) override {
    return testdisk::EntryNames(directory);
  }
  void SetReadOnly(const std::string& path) override { testdisk::SetReadOnly(path); }
  bool SetHidden(const std::string& path) override { return testdisk::SetHidden(path); }
  void SetLastWriteYear(const std::string& path, int year) override {
    testdisk::SetLastWriteYear(path, year);
  }
  std::optional<unsigned> PermissionBits(const std::string& path) override {
    return testdisk::PermissionBits(path);
  }
  void SetPermissionBits(const std::string& path, unsigned bits) override {
    testdisk::SetPermissionBits(path, bits);
  }
  std::shared_ptr<void> HoldExclusively(const std::string& path) override {
    return testdisk::HoldExclusively(path);
  }
  bool WriteFileWithRawName(const std::string& directory, std::string_view rawName,
                            std::string_view bytes) override {
    return testdisk::WriteFileWithRawName(directory, rawName, bytes);
  }
  bool MakeDirectoryLink(const std::string& target, const std::string& link) override {
    return testdisk::MakeDirectoryLink(target, link);
  }
  std::shared_ptr<void> MountSmallDisk(const std::string& path, unsigned bytes) override {
    return testdisk::MountSmallDisk(path, bytes);
  }

 private:
  testdisk::TemporaryDirectory dir_;
  std::unique_ptr<FileSystem> fs_ = CreateSystemFileSystem();
};

INSTANTIATE_TEST_SUITE_P(System, FileSystemContractTest,
                         testing::Values(ContractBackend{
                             "System",
                             [] { return std::unique_ptr<ContractDisk>(new SystemDisk); }}),
                         ContractBackendName);
INSTANTIATE_TEST_SUITE_P(System, DirectoryContractTest,
                         testing::Values(ContractBackend{
                             "System",
                             [] { return std::unique_ptr<ContractDisk>(new SystemDisk); }}),
                         ContractBackendName);

#ifndef _WIN32
// A file that a rename replaces keeps its mapped bytes; one with a second
// hard link is written over in place when replaced, so its mapping must say
// that they may change (the run then copies them before the commit).
TEST(PosixMapping, OnlyAFileReplacedByRenameKeepsItsMappedBytes) {
  testdisk::TemporaryDirectory dir;
  const std::string plain = dir.Path() + "plain.dat";
  const std::string linked = dir.Path() + "linked.dat";
  const std::string large(std::size_t{kSmallestMappedFile}, 'x');
  testdisk::WriteFile(plain, large);
  testdisk::WriteFile(linked, large);
  ASSERT_EQ(::link(linked.c_str(), (dir.Path() + "other.dat").c_str()), 0);
  auto fs = CreateSystemFileSystem();
  for (const auto& [path, survives] : {std::pair{plain, true}, std::pair{linked, false}}) {
    std::unique_ptr<InputFile> in;
    ASSERT_EQ(fs->OpenInput(path, in), kOk);
    const std::unique_ptr<MappedFile> mapped = in->Map();
    ASSERT_NE(mapped, nullptr) << path;
    EXPECT_EQ(mapped->SurvivesReplacement(), survives) << path;
  }
}

// A file one byte short of the smallest mapped one is read instead.
TEST(PosixMapping, ASmallFileIsRead) {
  testdisk::TemporaryDirectory dir;
  const std::string path = dir.Path() + "small.dat";
  testdisk::WriteFile(path, std::string(std::size_t{kSmallestMappedFile} - 1, 'x'));
  auto fs = CreateSystemFileSystem();
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs->OpenInput(path, in), kOk);
  EXPECT_EQ(in->Map(), nullptr);
}

std::unique_ptr<MappedFile> MapFile(FileSystem& fs, const std::string& path) {
  std::unique_ptr<InputFile> in;
  if (fs.OpenInput(path, in) != kOk) return nullptr;
  return in->Map();
}

// A file cut short under its mapping reads as line feeds where it was cut, and
// its mapping (that one alone) says so, instead of the process dying of
// SIGBUS.
TEST(PosixMapping, AFileCutShortUnderItsMappingReadsAsLineFeedsAndSaysSo) {
  testdisk::TemporaryDirectory dir;
  const std::string cut = dir.Path() + "cut.dat";
  const std::string kept = dir.Path() + "kept.dat";
  const std::size_t size = 2 * std::size_t{kSmallestMappedFile};
  testdisk::WriteFile(cut, std::string(size, 'x'));
  testdisk::WriteFile(kept, std::string(size, 'y'));
  auto fs = CreateSystemFileSystem();
  const std::unique_ptr<MappedFile> cutMap = MapFile(*fs, cut);
  const std::unique_ptr<MappedFile> keptMap = MapFile(*fs, kept);
  ASSERT_NE(cutMap, nullptr);
  ASSERT_NE(keptMap, nullptr);
  EXPECT_TRUE(cutMap->Intact());

  const std::size_t left = 4096;
  ASSERT_EQ(::truncate(cut.c_str(), static_cast<off_t>(left)), 0);
  std::size_t xs = 0;
  std::size_t lineFeeds = 0;
  const volatile char* bytes = cutMap->Data();
  for (std::size_t i = 0; i < size; ++i) {
    xs += bytes[i] == 'x';
    lineFeeds += bytes[i] == '\n';
  }
  EXPECT_EQ(xs, left);
  EXPECT_EQ(lineFeeds, size - left);
  EXPECT_FALSE(cutMap->Intact());
  EXPECT_TRUE(keptMap->Intact());
  EXPECT_EQ(std::string(keptMap->Data(), 4), "yyyy");
}

// A SIGBUS that no watched mapping explains keeps its usual effect: the
// end of the process (through a handler installed before, such as a
// sanitizer's, when there is one).
TEST(PosixMappingDeathTest, OtherBusErrorsStillEndTheProcess) {
  testdisk::TemporaryDirectory dir;
  const std::string path = dir.Path() + "t.dat";
  testdisk::WriteFile(path, std::string(std::size_t{kSmallestMappedFile}, 'x'));
  EXPECT_DEATH(
      {
        auto fs = CreateSystemFileSystem();
        const std::unique_ptr<MappedFile> mapped = MapFile(*fs, path);  // the handler is in
        ::raise(SIGBUS);
      },
      "");
}

// A table that another user could cut short or change while it is mapped
// is read into memory instead: one that others may write, or another
// user's (root only).
TEST(PosixMapping, AFileOthersMayChangeIsRead) {
  testdisk::TemporaryDirectory dir;
  const std::string path = dir.Path() + "t.dat";
  testdisk::WriteFile(path, std::string(std::size_t{kSmallestMappedFile}, 'x'));
  auto fs = CreateSystemFileSystem();
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_NE(MapFile(*fs, path), nullptr);
  for (const mode_t mode : {mode_t{0664}, mode_t{0646}, mode_t{0666}}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(MapFile(*fs, path), nullptr) << std::oct << mode;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(MapFile(*fs, path), nullptr);
}
#endif

}  // namespace
}  // namespace o2t
