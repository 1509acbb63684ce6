// Runs the FileSystem contract on the file system of the machine the tests
// run on (POSIX natively, Win32 under Wine), each test in a fresh temporary
// directory built with the platform's own calls.

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/FileSystem.h"
#ifndef _WIN32
#include "platform/posix/PosixFiles.h"
#endif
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
            .nonAsciiLettersIgnoreCase = windows,
            .replacesReadOnlyLeftoverTemporaryFile = true,
            .mapsFiles = !windows,
            .treeRemovalGoesOnPastAFailure = false};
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
#endif

}  // namespace
}  // namespace o2t
