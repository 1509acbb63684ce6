// The base's own entries of a Win32 held directory beyond the Directory
// contract: links at a name (the host's links that Wine follows unmarked,
// junctions in a tree), short names, every share mode of a held table, and
// what ReplaceFileW keeps of the table it replaces.

// First: the Windows headers without the macros that would rename the
// FileSystem's DeleteFile and ReplaceFile.
#include "platform/win32/Win32Files.h"
// Then the rest.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/platform/TestDisk.h"
#include "tests/platform/win32/Win32HeldDirectoryTest.h"
#include "tests/platform/win32/Win32TestLinks.h"

namespace o2t {
namespace {

namespace disk = testdisk;

using Win32DirectoryEntriesTest = Win32HeldDirectoryTest;

// One call of a base's entry, by `name`, and the code it gives.
struct EntryCall {
  const char* what;
  std::function<ErrorCode(Directory&, const std::string& name)> call;
};

std::optional<std::string> ReadFollowed(Directory& in, const std::string& name) {
  std::unique_ptr<InputFile> file;
  if (in.OpenFollowed(name, file) != kOk) return std::nullopt;
  std::string text(64, '\0');
  std::size_t got = 0;
  if (file->Read(text.data(), text.size(), got) != kOk) return std::nullopt;
  text.resize(got);
  return text;
}

// What writes at a name: each refuses alike, and changes nothing.
const EntryCall kWriters[] = {
    {"CheckReplaceable",
     [](Directory& in, const std::string& name) { return in.CheckReplaceable(name); }},
    {"OpenReplacement",
     [](Directory& in, const std::string& name) {
       std::unique_ptr<OutputFile> out;
       const ErrorCode code = in.OpenReplacement(name, Durability::kDurable, out);
       if (code != kOk) return code;
       out->Write("new", 3);
       return out->Commit();
     }},
    {"Replace",
     [](Directory& in, const std::string& name) {
       return in.Replace("staged", name, Durability::kDurable);
     }},
    {"CreateEmpty", [](Directory& in, const std::string& name) { return in.CreateEmpty(name); }},
};

// A link of the host at a base's name, which Wine follows without marking
// it, is followed only where it leads inside the directory: one leading
// out is neither read, nor a file on disk, nor written through, nor a work
// file; one leading in is read and replaced as its target, and is no
// work file either.
TEST_F(Win32DirectoryEntriesTest, ALinkAtANameIsFollowedOnlyInsideTheDirectory) {
  disk::MakeDirectory(At("outside"));
  disk::WriteFile(At("outside\\secret.dat"), "secret");
  disk::MakeDirectory(At("base"));
  disk::WriteFile(At("base\\real.dat"), "inner");
  disk::WriteFile(At("base\\staged"), "staged");
  const std::unique_ptr<TestLink> out =
      MakeHostLink(At("outside\\secret.dat"), At("base\\out.dat"));
  if (out == nullptr) GTEST_SKIP() << "no links of a host here";
  const std::unique_ptr<TestLink> in = MakeHostLink(At("base\\real.dat"), At("base\\in.dat"));
  ASSERT_NE(in, nullptr);
  const std::unique_ptr<Directory> base = Hold(At("base"));
  ASSERT_NE(base, nullptr);

  EXPECT_EQ(ReadFollowed(*base, "out.dat"), std::nullopt);
  FileFacts facts;
  ASSERT_EQ(base->InspectFollowed("out.dat", facts), kOk);
  EXPECT_FALSE(facts.isDiskFile);
  EXPECT_FALSE(facts.isDirectory);
  EXPECT_EQ(base->CheckOwnWorkFile("out.dat"), kAccessDenied);
  for (const EntryCall& c : kWriters) {
    EXPECT_EQ(c.call(*base, "out.dat"), kAccessDenied) << c.what;
  }
  EXPECT_EQ(disk::ReadFile(At("outside\\secret.dat")), "secret");
  EXPECT_EQ(disk::EntryNames(At("outside\\")), std::vector<std::string>{"secret.dat"});

  EXPECT_EQ(ReadFollowed(*base, "in.dat"), "inner");
  ASSERT_EQ(base->InspectFollowed("in.dat", facts), kOk);
  EXPECT_TRUE(facts.isDiskFile);
  EXPECT_EQ(facts.size, 5u);
  EXPECT_EQ(base->CheckOwnWorkFile("in.dat"), kAccessDenied);
  // Its replacement goes to the file it leads to, written over in place:
  // the link stays a link.
  EXPECT_EQ(base->CheckReplaceable("in.dat"), kOk);
  ASSERT_EQ(base->Replace("staged", "in.dat", Durability::kDurable), kOk);
  EXPECT_EQ(disk::ReadFile(At("base\\real.dat")), "staged");
  EXPECT_EQ(disk::EntryNames(At("base\\")),
            (std::vector<std::string>{"in.dat", "out.dat", "real.dat"}));
}

// A link in a tree is removed as itself and never entered, so what it
// leads to outside stays; it is told to lead to a directory all the same; where the system follows
// it even when asked to open it as itself, the walk refuses it and removes nothing through it.
TEST_F(Win32DirectoryEntriesTest, ATreeIsRemovedWithoutWhatItsLinksLeadTo) {
  disk::MakeDirectory(At("outside"));
  disk::WriteFile(At("outside\\secret.dat"), "secret");
  disk::MakeDirectory(At("BackUp"));
  disk::WriteFile(At("BackUp\\old.bak"), "old");
  const std::unique_ptr<TestLink> link = MakeDirectoryLinkHere(At("outside"), At("BackUp\\link"));
  if (link == nullptr) GTEST_SKIP() << "no directory links here";
  const HANDLE opened = ::CreateFileW(
      WidePath(At("BackUp\\link")).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool marked = ::GetFileInformationByHandle(opened, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  ::CloseHandle(opened);
  const std::unique_ptr<Directory> root = Hold(dir.Path());
  ASSERT_NE(root, nullptr);

  const ErrorCode expected = marked ? kOk : kAccessDenied;
  // Followed or not, it is told to lead to a directory: no file, and not
  // missing.
  FileFacts facts;
  EXPECT_EQ(Hold(At("BackUp"))->InspectFollowed("link", facts), kOk);
  EXPECT_TRUE(facts.isDirectory);
  EXPECT_FALSE(facts.isDiskFile);
  EXPECT_EQ(root->CheckTreeRemovable("backup"), expected);
  std::string obstacle;
  EXPECT_EQ(root->FindTreeObstacle("BACKUP", obstacle), expected);
  EXPECT_EQ(obstacle, marked ? "" : "link");
  EXPECT_EQ(root->RemoveTree("BackUp"), expected);
  EXPECT_EQ(disk::ReadFile(At("outside\\secret.dat")), "secret");
  const std::vector<std::string> left =
      marked ? std::vector<std::string>{"outside"} : std::vector<std::string>{"BackUp", "outside"};
  EXPECT_EQ(disk::EntryNames(dir.Path()), left);
}

// A short name is found as the system finds it: it reads, inspects and
// identifies the entry of its long name, and names a tree to remove; but
// it never takes a replacement (183), so that a table is only ever
// replaced under its own name.
TEST_F(Win32DirectoryEntriesTest, AShortNameReadsItsEntryButTakesNoReplacement) {
  disk::WriteFile(At("a table with a long name.dat"), "long");
  disk::WriteFile(At("staged"), "staged");
  disk::MakeDirectory(At("a backup with a long name"));
  disk::WriteFile(At("a backup with a long name\\held.bak"), "held");
  const std::unique_ptr<Directory> held = Hold(dir.Path());
  ASSERT_NE(held, nullptr);
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(held->List("", entries), kOk);
  std::string table, tree;
  for (const DirectoryEntry& entry : entries) {
    if (entry.name == "a table with a long name.dat") table = entry.shortName;
    if (entry.name == "a backup with a long name") tree = entry.shortName;
  }
  if (table.empty() || tree.empty()) GTEST_SKIP() << "no short names here";

  EXPECT_EQ(ReadFollowed(*held, table), "long");
  FileFacts facts;
  ASSERT_EQ(held->InspectFollowed(table, facts), kOk);
  EXPECT_TRUE(facts.isDiskFile);
  EXPECT_EQ(facts.size, 4u);
  FileIdentity byShort;
  ASSERT_EQ(held->IdentifyFollowed(table, byShort), kOk);
  EntryFacts byLong;
  ASSERT_EQ(held->Stat("a table with a long name.dat", byLong), kOk);
  EXPECT_EQ(byShort, byLong.identity);
  for (const EntryCall& c : kWriters) {
    EXPECT_EQ(c.call(*held, table), kAlreadyExists) << c.what;
  }
  EXPECT_EQ(disk::ReadFile(At("a table with a long name.dat")), "long");

  {
    const std::shared_ptr<void> holder =
        disk::HoldExclusively(At("a backup with a long name\\held.bak"));
    std::string obstacle;
    EXPECT_EQ(held->FindTreeObstacle(tree, obstacle), kSharingViolation);
    EXPECT_EQ(obstacle, "held.bak");
  }
  EXPECT_EQ(held->RemoveTree(tree), kOk);
  EXPECT_EQ(disk::EntryNames(dir.Path()),
            (std::vector<std::string>{"a table with a long name.dat", "staged"}));
}

// A legacy file is found by its short name as the system finds it by path:
// its year is told, and the rename moves the file of the long name.
TEST_F(Win32DirectoryEntriesTest, AShortNameFindsALegacyFileToRename) {
  disk::WriteFile(At("MaskHistory.bin"), "legacy");
  const std::unique_ptr<Directory> held = Hold(dir.Path());
  ASSERT_NE(held, nullptr);
  const std::string shortName = OnlyShortName(*held, "");
  if (shortName.empty()) GTEST_SKIP() << "no short names here";

  EXPECT_TRUE(held->LastWriteYear(shortName)) << shortName;
  ASSERT_EQ(held->RenameWithoutReplacing(shortName, "MaskHistory.dat"), kOk) << shortName;
  EXPECT_EQ(disk::EntryNames(dir.Path()), std::vector<std::string>{"MaskHistory.dat"});
  EXPECT_EQ(disk::ReadFile(At("MaskHistory.dat")), "legacy");
}

// Whatever the share mode of another program's hold, a table it holds
// stops each writer with 32 before anything changes: read and write
// sharing without delete sharing too, which an open for writing alone
// would let pass.
TEST_F(Win32DirectoryEntriesTest, AHeldTableStopsEveryWriterWith32InEveryShareMode) {
  disk::WriteFile(At("t.dat"), "old");
  disk::WriteFile(At("staged"), "staged");
  const std::unique_ptr<Directory> held = Hold(dir.Path());
  ASSERT_NE(held, nullptr);
  for (const DWORD share :
       {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(share);
    const HANDLE holder = ::CreateFileW(WidePath(At("t.dat")).c_str(), GENERIC_READ, share, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    for (const EntryCall& c : kWriters) {
      EXPECT_EQ(c.call(*held, "t.dat"), kSharingViolation) << c.what;
    }
    ::CloseHandle(holder);
    EXPECT_EQ(disk::ReadFile(At("t.dat")), "old");
    EXPECT_EQ(disk::EntryNames(dir.Path()), (std::vector<std::string>{"staged", "t.dat"}));
  }
}

// The access list of `path` as text, or nothing where the system tells
// none.
std::optional<std::wstring> AccessListOf(const std::string& path) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(WidePath(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  LPWSTR text = nullptr;
  std::optional<std::wstring> result;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    result = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return result;
}

// A staged file put in place of a plain table by ReplaceFileW leaves the
// table what it was to others: its access list and its attributes stay
// the table's, not the staged file's. Only where the system keeps an
// access list of its own (not Wine, which shows the host's mode bits).
TEST_F(Win32DirectoryEntriesTest, ReplaceKeepsTheTablesAccessListAndAttributes) {
  disk::WriteFile(At("t.dat"), "old");
  disk::WriteFile(At("staged"), "staged");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;WD)(A;;FR;;;BU)", SDDL_REVISION_1, &descriptor, nullptr));
  const BOOL set =
      ::SetFileSecurityW(WidePath(At("t.dat")).c_str(), DACL_SECURITY_INFORMATION, descriptor);
  ::LocalFree(descriptor);
  ASSERT_TRUE(set);
  const DWORD attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  ASSERT_TRUE(::SetFileAttributesW(WidePath(At("t.dat")).c_str(), attributes));
  const std::optional<std::wstring> before = AccessListOf(At("t.dat"));
  if (!before || *before == AccessListOf(At("staged")) ||
      ::GetFileAttributesW(WidePath(At("t.dat")).c_str()) != attributes) {
    GTEST_SKIP() << "the system keeps no access list or attributes of a file's own";
  }
  const std::unique_ptr<Directory> held = Hold(dir.Path());
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->Replace("staged", "T.DAT", Durability::kDurable), kOk);
  EXPECT_EQ(disk::ReadFile(At("t.dat")), "staged");
  EXPECT_EQ(disk::EntryNames(dir.Path()), std::vector<std::string>{"t.dat"});
  EXPECT_EQ(AccessListOf(At("t.dat")), before);
  EXPECT_EQ(::GetFileAttributesW(WidePath(At("t.dat")).c_str()), attributes);
}

}  // namespace
}  // namespace o2t
