// The Win32 backend's own behaviour beyond the FileSystem contract: literal
// long paths, names that Windows would trim or take for devices, share
// modes, tree removal and the replacement of hard-linked tables. Fixtures
// are built with the system's own calls on literal ("\\?\") paths.

// First: the Windows headers without the macros that would rename the
// FileSystem's DeleteFile and ReplaceFile.
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32Links.h"
// Then the rest.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "platform/FileSystem.h"
#include "platform/PathEntries.h"
#include "platform/TextEncoding.h"
#include "tests/platform/FileSystemContract.h"
#include "tests/platform/TestDisk.h"

namespace o2t {
namespace {

namespace disk = testdisk;

std::wstring Literal(const std::string& path) {
  const std::u16string wide = Utf8ToUtf16(path);
  return L"\\\\?\\" + std::wstring(wide.begin(), wide.end());
}

void WriteLiteral(const std::string& path, std::string_view bytes) {
  const HANDLE file = ::CreateFileW(Literal(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::optional<std::string> ReadLiteral(const std::string& path) {
  const HANDLE file = ::CreateFileW(Literal(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  ::CloseHandle(file);
  return text;
}

std::string LastName(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

std::shared_ptr<void> Hold(const std::string& path, DWORD share) {
  // Opened for reading, as a viewer would: with read and write sharing,
  // an open for writing alone would not notice it. Directories too.
  const HANDLE file =
      ::CreateFileW(Literal(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(file, [](void* handle) { ::CloseHandle(handle); });
}

class Win32FileSystemTest : public testing::Test {
 public:
  std::string At(std::string_view name) const { return dir.Path() + std::string(name); }

  ErrorCode Replace(const std::string& path, std::string_view text) {
    return ReplaceWith(*fs, path, text);
  }
  std::string Read(const std::string& path, ErrorCode& code) { return ReadAll(*fs, path, code); }

  disk::TemporaryDirectory dir;
  std::unique_ptr<FileSystem> fs = CreateSystemFileSystem();
};

TEST(Win32WidePathTest, PathsBecomeLiteralAndAbsolute) {
  wchar_t current[MAX_PATH + 1] = {};
  ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH + 1, current), 0u);
  std::wstring here = L"\\\\?\\" + std::wstring(current);
  if (here.back() == L'\\') here.pop_back();
  const struct {
    const char* path;
    std::wstring expected;
  } cases[] = {
      {"C:\\base\\DBF\\Objects.dat", L"\\\\?\\C:\\base\\DBF\\Objects.dat"},
      {"C:/base/DBF/", L"\\\\?\\C:\\base\\DBF\\"},
      {"C:\\base\\.\\x\\..\\DBF\\\\t.dat", L"\\\\?\\C:\\base\\DBF\\t.dat"},
      // Names are taken as written: no trimming, no device names.
      {"C:\\base\\Trail.dat ", L"\\\\?\\C:\\base\\Trail.dat "},
      {"C:\\base\\Dot.dat.", L"\\\\?\\C:\\base\\Dot.dat."},
      {"C:\\base\\NUL.dat", L"\\\\?\\C:\\base\\NUL.dat"},
      {"\\\\server\\share\\DBF\\t.dat", L"\\\\?\\UNC\\server\\share\\DBF\\t.dat"},
      {"\\\\?\\C:\\as\\is.", L"\\\\?\\C:\\as\\is."},
      {"\\\\.\\NUL", L"\\\\.\\NUL"},
      {"Files\\MaskObj.dat", here + L"\\Files\\MaskObj.dat"},
      {"Files/./MaskObj.dat ", here + L"\\Files\\MaskObj.dat "},
  };
  for (const auto& c : cases) EXPECT_EQ(WidePath(c.path), c.expected) << c.path;
}

// Each of these names is its own file: Windows would trim the first ones
// or take "NUL.dat" and "CON.dat" for devices without the literal form.
TEST_F(Win32FileSystemTest, EveryListedNameIsTheFileItNames) {
  const std::map<std::string, std::string> files = {
      {"NUL.dat", "nul"},           {"CON.dat", "con"},    {"Trail.dat ", "trailing space"},
      {"Dot.dat.", "trailing dot"}, {"Both.dat", "plain"}, {"Both.dat ", "with space"},
  };
  for (const auto& [name, text] : files) WriteLiteral(At(name), text);
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(fs->ListDirectory(dir.Path(), ".dat", entries));
  std::map<std::string, std::string> read;
  for (const DirectoryEntry& entry : entries) {
    FileFacts facts;
    ASSERT_EQ(fs->InspectFile(At(entry.name), facts), kOk) << entry.name;
    EXPECT_TRUE(facts.isDiskFile) << entry.name;
    ErrorCode code = kGeneralFailure;
    read[entry.name] = Read(At(entry.name), code);
    EXPECT_EQ(code, kOk) << entry.name;
  }
  EXPECT_EQ(read, files);
  for (const auto& [name, text] : files) {
    ASSERT_EQ(Replace(At(name), text + " converted"), kOk) << name;
    EXPECT_EQ(ReadLiteral(At(name)), text + " converted") << name;
  }
  EXPECT_EQ(disk::EntryNames(dir.Path()).size(), files.size());
}

TEST_F(Win32FileSystemTest, PathsLongerThanMaxPathWork) {
  std::string deep = dir.Path();
  for (int i = 0; deep.size() < 400; ++i) {
    deep += "directory-with-a-long-name-" + std::to_string(i);
    ASSERT_TRUE(::CreateDirectoryW(Literal(deep).c_str(), nullptr));
    deep += "\\";
  }
  const std::string table = deep + "Objects.dat";
  WriteLiteral(table, "old");
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(fs->ListDirectory(deep, ".dat", entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(fs->LastWriteYear(table));
  ErrorCode code = kGeneralFailure;
  EXPECT_EQ(Read(table, code), "old");
  ASSERT_EQ(Replace(table, "new"), kOk);
  WriteLiteral(deep + "o2t-0.o2t-new", "staged");
  ASSERT_EQ(ReplaceFileByPath(*fs, deep + "o2t-0.o2t-new", table, Durability::kDeferred), kOk);
  EXPECT_EQ(ReadLiteral(table), "staged");
  EXPECT_EQ(CreateEmptyFileByPath(*fs, deep + "Delen.bin"), kOk);
  std::uint64_t free = 0;
  EXPECT_EQ(fs->FreeSpace(deep, free), kOk);
  EXPECT_GT(free, 0u);
  const std::string top = At("directory-with-a-long-name-0");
  EXPECT_EQ(CheckTreeRemovableByPath(*fs, top), kOk);
  EXPECT_EQ(fs->DeleteDirectoryTree(top), kOk);
  EXPECT_TRUE(disk::EntryNames(dir.Path()).empty());
}

// Whatever the share mode, a table held open by another program stops the
// replacement with 32 before it changes, including read and write sharing
// without delete sharing, which an open for writing alone lets pass.
TEST_F(Win32FileSystemTest, HeldTablesAreRefusedWith32BeforeAnyChange) {
  const struct {
    const char* name;
    DWORD share;
  } cases[] = {
      {"none", 0},
      {"read", FILE_SHARE_READ},
      {"read and write", FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLiteral(At("t.dat"), "old");
    WriteLiteral(At("staged"), "staged");
    {
      const std::shared_ptr<void> held = Hold(At("t.dat"), c.share);
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(CheckReplaceableByPath(*fs, At("t.dat")), kSharingViolation);
      EXPECT_EQ(Replace(At("t.dat"), "new"), kSharingViolation);
      EXPECT_EQ(ReplaceFileByPath(*fs, At("staged"), At("t.dat"), Durability::kDurable),
                kSharingViolation);
    }
    EXPECT_EQ(ReadLiteral(At("t.dat")), "old");
    EXPECT_EQ(disk::EntryNames(dir.Path()), (std::vector<std::string>{"staged", "t.dat"}));
    disk::RemoveAll(At("staged"));
  }
}

// A file held in the tree is found before anything is removed; read-only
// files and directories are removed with the rest.
TEST_F(Win32FileSystemTest, TreeRemovalIsCheckedFirstAndTakesReadOnlyEntries) {
  disk::MakeDirectory(At("BackUp"));
  disk::MakeDirectory(At("BackUp\\old"));
  WriteLiteral(At("BackUp\\old\\held.bak"), "held");
  WriteLiteral(At("BackUp\\ro.bak"), "ro");
  disk::SetReadOnly(At("BackUp\\ro.bak"));
  disk::SetReadOnly(At("BackUp\\old"));
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    const std::shared_ptr<void> held = Hold(At("BackUp\\old\\held.bak"), share);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(CheckTreeRemovableByPath(*fs, At("BackUp")), kSharingViolation) << share;
  }
  EXPECT_EQ(ReadLiteral(At("BackUp\\ro.bak")), "ro");
  EXPECT_EQ(CheckTreeRemovableByPath(*fs, At("BackUp")), kOk);
  EXPECT_EQ(fs->DeleteDirectoryTree(At("BackUp")), kOk);
  EXPECT_TRUE(disk::EntryNames(dir.Path()).empty());
}

// Entries that another program holds with delete sharing (as virus
// scanners, indexers and backup agents hold them), the root included, do
// not keep the tree: it goes at once. What the system keeps for a holder
// until it lets go waits beside the tree, under a work-file name that no
// "*.dat" listing shows (where names cannot go at once), and is gone once
// the holder closes it; a name taken by an earlier one is passed over.
TEST_F(Win32FileSystemTest, EntriesHeldWithDeleteSharingDoNotKeepTheTree) {
  const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const std::string taken =
      At("o2t-" + std::to_string(::GetCurrentProcessId()) + "-0" + std::string(kRemovedSuffix));
  for (const char* held : {"BackUp\\old.dat", "BackUp\\sub", "BackUp\\sub\\inner.bak", "BackUp"}) {
    for (const bool nameTaken : {false, true}) {
      SCOPED_TRACE(std::string(held) + (nameTaken ? ", first name taken" : ""));
      disk::MakeDirectory(At("BackUp"));
      disk::MakeDirectory(At("BackUp\\sub"));
      WriteLiteral(At("BackUp\\old.dat"), "old");
      WriteLiteral(At("BackUp\\sub\\inner.bak"), "inner");
      disk::SetReadOnly(At("BackUp\\old.dat"));
      if (nameTaken) WriteLiteral(taken, "an earlier one");
      {
        const std::shared_ptr<void> holder = Hold(At(held), shareAll);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(CheckTreeRemovableByPath(*fs, At("BackUp")), kOk);
        ASSERT_EQ(fs->DeleteDirectoryTree(At("BackUp")), kOk);
        EXPECT_FALSE(fs->DirectoryExists(At("BackUp")));
        std::vector<DirectoryEntry> tables;
        ASSERT_TRUE(fs->ListDirectory(dir.Path(), ".dat", tables));
        EXPECT_TRUE(tables.empty()) << tables.front().name;
        for (const std::string& name : disk::EntryNames(dir.Path())) {
          EXPECT_TRUE(name.ends_with(kRemovedSuffix)) << name;
        }
      }
      EXPECT_EQ(disk::EntryNames(dir.Path()),
                nameTaken ? std::vector<std::string>{LastName(taken)} : std::vector<std::string>{});
      EXPECT_EQ(ReadLiteral(taken),
                nameTaken ? std::optional<std::string>("an earlier one") : std::nullopt);
      disk::RemoveAll(taken);
    }
  }
}

// A device is no table: refused for reading, and not a disk file. Nor is
// it replaced: it lies in no directory the program could hold.
TEST_F(Win32FileSystemTest, DevicesAreNotDiskFiles) {
  FileFacts facts;
  ASSERT_EQ(fs->InspectFile("\\\\.\\NUL", facts), kOk);
  EXPECT_FALSE(facts.isDiskFile);
  std::unique_ptr<InputFile> in;
  EXPECT_EQ(fs->OpenInput("\\\\.\\NUL", in), kAccessDenied);
  EXPECT_NE(CheckReplaceableByPath(*fs, "\\\\.\\NUL"), kOk);
}

// A table with a second hard link stays one file with two names: its bytes
// are written over it in place, and a call repeated after an interruption
// (the staged file still there) finishes the job.
TEST_F(Win32FileSystemTest, HardLinkedTableKeepsBothNames) {
  WriteLiteral(At("t.dat"), "old content");
  ASSERT_TRUE(
      ::CreateHardLinkW(Literal(At("second")).c_str(), Literal(At("t.dat")).c_str(), nullptr));
  WriteLiteral(At("staged"), "new");
  ASSERT_EQ(ReplaceFileByPath(*fs, At("staged"), At("t.dat"), Durability::kDeferred), kOk);
  EXPECT_EQ(ReadLiteral(At("t.dat")), "new");
  EXPECT_EQ(ReadLiteral(At("second")), "new");
  EXPECT_EQ(disk::EntryNames(dir.Path()), (std::vector<std::string>{"second", "t.dat"}));

  // Interrupted after a partial write: the target holds part of it.
  WriteLiteral(At("staged"), "converted again");
  WriteLiteral(At("second"), "conv");
  ASSERT_EQ(ReplaceFileByPath(*fs, At("staged"), At("t.dat"), Durability::kDeferred), kOk);
  EXPECT_EQ(ReadLiteral(At("t.dat")), "converted again");
  EXPECT_EQ(ReadLiteral(At("second")), "converted again");
}

// A plain table is replaced through ReplaceFileW; a target that vanished
// meanwhile is created by the move of a first creation.
TEST_F(Win32FileSystemTest, PlainTableIsReplacedAndAMissingOneCreated) {
  WriteLiteral(At("t.dat"), "old");
  WriteLiteral(At("staged"), "new");
  ASSERT_EQ(ReplaceFileByPath(*fs, At("staged"), At("T.DAT"), Durability::kDurable), kOk);
  EXPECT_EQ(disk::EntryNames(dir.Path()), std::vector<std::string>{"t.dat"});
  EXPECT_EQ(ReadLiteral(At("t.dat")), "new");
  WriteLiteral(At("staged"), "first");
  ASSERT_EQ(ReplaceFileByPath(*fs, At("staged"), At("n.dat"), Durability::kDurable), kOk);
  EXPECT_EQ(ReadLiteral(At("n.dat")), "first");
  EXPECT_EQ(ReplaceFileByPath(*fs, At("staged"), At("n.dat"), Durability::kDurable), kFileNotFound);
}

// A final path lies in a directory when the directory's path, in either
// literal form and any letter case, begins it up to a separator.
TEST(Win32LinksTest, FinalPathsLieInsideTheirDirectoryOnly) {
  struct Case {
    const wchar_t* path;
    const wchar_t* directory;
    bool inside;
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\Base\\DBF\\t.dat", L"\\\\?\\C:\\Base\\DBF", true},
      {L"\\\\?\\c:\\base\\dbf\\T.DAT", L"\\\\?\\C:\\Base\\DBF\\", true},
      {L"\\\\?\\C:\\Base\\DBF", L"\\\\?\\C:\\Base\\DBF", true},
      {L"C:\\Base\\DBF\\t.dat", L"\\\\?\\C:\\Base\\DBF", true},
      {L"\\\\?\\C:\\t.dat", L"\\\\?\\C:\\", true},
      {L"\\\\?\\C:\\Base\\DBF2\\t.dat", L"\\\\?\\C:\\Base\\DBF", false},
      {L"\\\\?\\C:\\Base\\t.dat", L"\\\\?\\C:\\Base\\DBF", false},
      {L"\\\\?\\D:\\Base\\DBF\\t.dat", L"\\\\?\\C:\\Base\\DBF", false},
      {L"\\\\?\\UNC\\server\\share\\DBF\\t.dat", L"\\\\server\\share\\DBF", true},
      {L"\\\\?\\UNC\\server\\share\\DBF\\t.dat", L"\\\\?\\UNC\\Server\\Share\\dbf", true},
      {L"\\\\?\\UNC\\server\\share2\\t.dat", L"\\\\?\\UNC\\server\\share", false},
      {L"\\\\?\\UNC\\server\\share\\t.dat", L"\\\\?\\C:\\server\\share", false},
      {L"\\\\?\\C:\\Base\\DBF\\t.dat", L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiesInside(c.path, c.directory), c.inside)
        << Utf16ToUtf8(std::u16string(c.path, c.path + std::wstring_view(c.path).size())) << " in "
        << Utf16ToUtf8(
               std::u16string(c.directory, c.directory + std::wstring_view(c.directory).size()));
  }
}

// Nothing is written through a handle that lies outside the directory its
// name was given in.
TEST_F(Win32FileSystemTest, HandleOutsideItsNamedDirectoryIsRefused) {
  disk::MakeDirectory(At("DBF"));
  disk::MakeDirectory(At("outside"));
  WriteLiteral(At("DBF\\t.dat"), "table");
  WriteLiteral(At("outside\\t.dat"), "secret");
  const auto open = [](const std::string& path) {
    return ::CreateFileW(Literal(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  const Handle inside(open(At("DBF\\t.dat")));
  const Handle outside(open(At("outside\\t.dat")));
  ASSERT_TRUE(inside.IsOpen() && outside.IsOpen());
  EXPECT_EQ(CheckInsideItsDirectory(inside.Get(), Literal(At("DBF\\t.dat"))), kOk);
  EXPECT_EQ(CheckInsideItsDirectory(outside.Get(), Literal(At("DBF\\t.dat"))), kAccessDenied);
  EXPECT_EQ(CheckInsideItsDirectory(inside.Get(), Literal(At("DBF\\t.dat\\"))), kOk);
}

// Another user of the base may plant, at the name of a work file or of the
// marker, a second name of a file outside the base (a hard link), or a
// directory. The replacement's temporary file is created new, never
// opened where it stands; the marker is not emptied through another name;
// a directory stays and stops the replacement. The file outside keeps its
// bytes.
TEST_F(Win32FileSystemTest, EntriesPlantedAtWorkFileNamesAreNotWrittenThrough) {
  disk::MakeDirectory(At("DBF"));
  disk::MakeDirectory(At("outside"));
  WriteLiteral(At("outside\\secret"), "outside");
  WriteLiteral(At("DBF\\t.dat"), "old");
  ASSERT_TRUE(::CreateHardLinkW(Literal(At("DBF\\t.dat.o2t~")).c_str(),
                                Literal(At("outside\\secret")).c_str(), nullptr));
  ASSERT_EQ(Replace(At("DBF\\t.dat"), "new"), kOk);
  EXPECT_EQ(ReadLiteral(At("DBF\\t.dat")), "new");
  EXPECT_EQ(ReadLiteral(At("outside\\secret")), "outside");

  ASSERT_TRUE(::CreateHardLinkW(Literal(At("DBF\\Delen.bin")).c_str(),
                                Literal(At("outside\\secret")).c_str(), nullptr));
  EXPECT_EQ(CreateEmptyFileByPath(*fs, At("DBF\\Delen.bin")), kAccessDenied);
  EXPECT_EQ(ReadLiteral(At("outside\\secret")), "outside");

  disk::MakeDirectory(At("DBF\\u.dat.o2t~"));
  WriteLiteral(At("DBF\\u.dat.o2t~\\inner"), "inner");
  WriteLiteral(At("DBF\\u.dat"), "old");
  EXPECT_NE(Replace(At("DBF\\u.dat"), "new"), kOk);
  EXPECT_EQ(ReadLiteral(At("DBF\\u.dat")), "old");
  EXPECT_EQ(ReadLiteral(At("DBF\\u.dat.o2t~\\inner")), "inner");
}

// The marker of an interrupted run is emptied where it lies, and a missing
// one created.
TEST_F(Win32FileSystemTest, MarkerIsCreatedNewOrEmptiedInPlace) {
  ASSERT_EQ(CreateEmptyFileByPath(*fs, At("Delen.bin")), kOk);
  EXPECT_EQ(ReadLiteral(At("Delen.bin")), "");
  WriteLiteral(At("Delen.bin"), "left");
  ASSERT_EQ(CreateEmptyFileByPath(*fs, At("Delen.bin")), kOk);
  EXPECT_EQ(ReadLiteral(At("Delen.bin")), "");
}

}  // namespace
}  // namespace o2t
