// The Win32 backend's held Directory beyond the Directory contract: the
// hold against renaming and removal, links at a name (junctions, and the
// host's links that Wine follows unmarked), short names, and entries
// reached through an ancestor swapped while held; listings as the
// system's search gives them.

// First: the Windows headers without the macros that would rename the
// FileSystem's DeleteFile and ReplaceFile.
#include "platform/win32/Win32Files.h"
// Then the rest.
#include <gtest/gtest.h>

#include <vector>

#include "platform/FileSystem.h"
#include "tests/platform/TestDisk.h"
#include "tests/platform/win32/Win32HeldDirectoryTest.h"
#include "tests/platform/win32/Win32TestLinks.h"

namespace o2t {
namespace {

namespace disk = testdisk;

using Win32DirectoryTest = Win32HeldDirectoryTest;

// While the directory is held, nobody renames or removes it, through the
// system or through the directory that holds it; once let go, both work.
TEST_F(Win32DirectoryTest, AHeldDirectoryIsNeitherRenamedNorRemoved) {
  const std::wstring held = WidePath(At("held"));
  const std::wstring moved = WidePath(At("moved"));
  struct Case {
    const char* what;
    ErrorCode (*act)(Directory& root, const std::wstring& held, const std::wstring& moved);
  };
  const Case cases[] = {
      {"MoveFileExW",
       [](Directory&, const std::wstring& from, const std::wstring& to) -> ErrorCode {
         return ::MoveFileExW(from.c_str(), to.c_str(), 0) ? kOk : ::GetLastError();
       }},
      {"RemoveDirectoryW",
       [](Directory&, const std::wstring& from, const std::wstring&) -> ErrorCode {
         return ::RemoveDirectoryW(from.c_str()) ? kOk : ::GetLastError();
       }},
      {"Directory::Rename", [](Directory& root, const std::wstring&,
                               const std::wstring&) { return root.Rename("held", root, "moved"); }},
      {"Directory::Remove", [](Directory& root, const std::wstring&,
                               const std::wstring&) { return root.Remove("held"); }},
  };
  const std::unique_ptr<Directory> root = Hold(dir.Path());
  ASSERT_NE(root, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk::MakeDirectory(At("held"));
    {
      const std::unique_ptr<Directory> hold = Hold(At("held"));
      ASSERT_NE(hold, nullptr);
      EXPECT_EQ(c.act(*root, held, moved), kSharingViolation);
      EXPECT_EQ(disk::EntryNames(dir.Path()), std::vector<std::string>{"held"});
      // Held twice is still held.
      std::unique_ptr<Directory> again;
      ASSERT_EQ(root->OpenSubdirectory("held", again), kOk);
      EXPECT_EQ(again->Identity(), hold->Identity());
    }
    EXPECT_EQ(c.act(*root, held, moved), kOk);
    disk::RemoveAll(At("held"));
    disk::RemoveAll(At("moved"));
  }
}

// Whether the entry at `path` is marked as a link when opened as itself
// (a junction), rather than followed all the same (the host's links under
// Wine).
bool OpensAsLink(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  const Handle opened(OpenAsItself(WidePath(path)));
  return opened.IsOpen() && ::GetFileInformationByHandle(opened.Get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A link at a name of a held directory is never held nor read as what it
// leads to: refused by OpenSubdirectory and OpenForReading, a link to Stat,
// and removed as itself only. OpenDirectory follows a link at the end of
// its path as the backend follows every link to a directory: the running
// user's junction, and one the system follows unmarked only where it leads
// inside its own directory.
TEST_F(Win32DirectoryTest, ALinkAtANameIsNeverFollowedFromAHeldDirectory) {
  disk::MakeDirectory(At("outside"));
  disk::WriteFile(At("outside\\secret.dat"), "secret");
  disk::MakeDirectory(At("base"));
  disk::MakeDirectory(At("base\\real"));
  const std::unique_ptr<TestLink> out = MakeDirectoryLinkHere(At("outside"), At("base\\link"));
  if (out == nullptr) GTEST_SKIP() << "no directory links here";
  const std::unique_ptr<TestLink> in = MakeDirectoryLinkHere(At("base\\real"), At("base\\inner"));
  ASSERT_NE(in, nullptr);
  const bool marked = OpensAsLink(At("base\\link"));
  const std::unique_ptr<Directory> base = Hold(At("base"));
  ASSERT_NE(base, nullptr);
  const FileIdentity outside = Hold(At("outside"))->Identity();
  const FileIdentity real = Hold(At("base\\real"))->Identity();
  for (const char* name : {"link", "inner"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Directory> sub;
    EXPECT_EQ(base->OpenSubdirectory(name, sub), kAccessDenied);
    EXPECT_EQ(sub, nullptr);
    EntryFacts facts;
    ASSERT_EQ(base->Stat(name, facts), kOk);
    EXPECT_EQ(facts.kind, EntryKind::kLink);
    // The link's own facts, or none: never those of what it leads to.
    EXPECT_NE(facts.identity, outside);
    EXPECT_NE(facts.identity, real);
    std::unique_ptr<InputFile> file;
    EXPECT_EQ(base->OpenForReading(name, file), kAccessDenied);
  }
  for (const char* path : {"base\\link", "base\\link\\"}) {
    std::unique_ptr<Directory> held;
    EXPECT_EQ(fs->OpenDirectory(At(path), held), marked ? kOk : kAccessDenied) << path;
    EXPECT_EQ(held != nullptr ? held->Identity() : FileIdentity{},
              marked ? outside : FileIdentity{});
  }
  std::unique_ptr<Directory> inner;
  ASSERT_EQ(fs->OpenDirectory(At("base\\inner"), inner), kOk);
  EXPECT_EQ(inner->Identity(), real);
  inner.reset();
  // A junction goes as itself; a link that the system follows even when
  // asked to open it as itself cannot be removed as itself, and stays.
  EXPECT_EQ(base->Remove("link"), marked ? kOk : kAccessDenied);
  const std::vector<std::string> left = marked ? std::vector<std::string>{"inner", "real"}
                                               : std::vector<std::string>{"inner", "link", "real"};
  EXPECT_EQ(disk::EntryNames(At("base\\")), left);
  EXPECT_EQ(disk::ReadFile(At("outside\\secret.dat")), "secret");
}

// A listing keeps what the system's own search for "*" + suffix keeps, in
// its order and with its short names: a name matched through its short
// name alone, any letter case, no "." or "..".
TEST_F(Win32DirectoryTest, AListingKeepsWhatTheSearchPatternKeeps) {
  for (const char* name : {"a.dat", "b.DAT", "c.data", "d.dat.txt", "e.datx", "f dat", "g..dat",
                           "a long name.dat", "h.tdat"}) {
    disk::WriteFile(At(name), name);
  }
  disk::MakeDirectory(At("sub.Dat"));
  const std::unique_ptr<Directory> held = Hold(dir.Path());
  ASSERT_NE(held, nullptr);
  for (const char* suffix : {".dat", "", "dat", "T"}) {
    SCOPED_TRACE(suffix);
    std::vector<DirectoryEntry> searched;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(WidePath(At("*") + suffix).c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
      if (IsDots(found.cFileName)) continue;
      searched.push_back({Utf8(found.cFileName),
                          (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, false,
                          Utf8(found.cAlternateFileName)});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::vector<DirectoryEntry> listed;
    ASSERT_EQ(held->List(suffix, listed), kOk);
    ASSERT_EQ(listed.size(), searched.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].name, searched[i].name);
      EXPECT_EQ(listed[i].shortName, searched[i].shortName) << listed[i].name;
      EXPECT_EQ(listed[i].isDirectory, searched[i].isDirectory) << listed[i].name;
    }
  }
}

// A read-only file stays, as Windows keeps it from removal (the walk that
// removes a whole tree clears the attribute first; a single removal does
// not).
TEST_F(Win32DirectoryTest, AReadOnlyFileIsNotRemoved) {
  disk::WriteFile(At("locked.dat"), "locked");
  disk::SetReadOnly(At("locked.dat"));
  const std::unique_ptr<Directory> held = Hold(dir.Path());
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Remove("locked.dat"), kAccessDenied);
  EXPECT_EQ(disk::ReadFile(At("locked.dat")), "locked");
}

// A short name opens the entry of its long name: the same file, with the
// long name's facts, and no link.
TEST_F(Win32DirectoryTest, AShortNameStatsAndOpensItsEntry) {
  disk::WriteFile(At("a table with a long name.dat"), "long");
  const std::unique_ptr<Directory> held = Hold(dir.Path());
  ASSERT_NE(held, nullptr);
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(held->List(".dat", entries), kOk);
  ASSERT_EQ(entries.size(), 1u);
  if (entries[0].shortName.empty()) GTEST_SKIP() << "no short names here";
  EntryFacts byLong;
  EntryFacts byShort;
  ASSERT_EQ(held->Stat(entries[0].name, byLong), kOk);
  ASSERT_EQ(held->Stat(entries[0].shortName, byShort), kOk);
  EXPECT_EQ(byShort.kind, EntryKind::kFile);
  EXPECT_EQ(byShort.identity, byLong.identity);
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(held->OpenForReading(entries[0].shortName, in), kOk);
  char text[8] = {};
  std::size_t got = 0;
  ASSERT_EQ(in->Read(text, sizeof text, got), kOk);
  EXPECT_EQ(std::string(text, got), "long");
}

// The root of a volume is held as its root directory, never as the volume
// ("\\?\C:" without its separator): it lists its entries, reaches them by
// name, and is its own parent.
TEST_F(Win32DirectoryTest, TheRootOfAVolumeIsItsRootDirectory) {
  const std::string drive = dir.Path().substr(0, 2);
  for (const std::string& path : {drive + "\\", drive + "\\\\", "\\\\?\\" + drive + "\\"}) {
    SCOPED_TRACE(path);
    const std::unique_ptr<Directory> root = Hold(path);
    ASSERT_NE(root, nullptr);
    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(root->List("", entries), kOk);
    EXPECT_FALSE(entries.empty());
    EntryFacts facts;
    ASSERT_EQ(root->Stat(entries.front().name, facts), kOk);
    EXPECT_TRUE(facts.identity.known);
    std::unique_ptr<Directory> parent;
    ASSERT_EQ(root->OpenParent(parent), kOk);
    EXPECT_EQ(parent->Identity(), root->Identity());
  }
}

// Where a directory above the held one can be renamed meanwhile (Wine), a
// new directory put at the old path is never acted on in its place: what is
// reached through the held handle acts on the held directory where it went,
// and what the system reaches by the path (the target of a rename, the hold
// file of a lock) is refused.
TEST_F(Win32DirectoryTest, ADirectoryPutInThePlaceOfAnAncestorIsNotActedOn) {
  disk::MakeDirectory(At("up"));
  disk::MakeDirectory(At("up\\held"));
  disk::WriteFile(At("mine.dat"), "mine");
  const std::unique_ptr<Directory> root = Hold(dir.Path());
  const std::unique_ptr<Directory> held = Hold(At("up\\held"));
  ASSERT_NE(held, nullptr);
  if (!::MoveFileExW(WidePath(At("up")).c_str(), WidePath(At("gone")).c_str(), 0)) {
    GTEST_SKIP() << "a directory above a held one cannot be renamed here";
  }
  disk::MakeDirectory(At("up"));
  disk::MakeDirectory(At("up\\held"));
  disk::WriteFile(At("up\\held\\new.dat"), "new");
  struct Case {
    const char* what;
    ErrorCode (*act)(Directory& root, Directory& held);
    ErrorCode expected;
  };
  const Case cases[] = {
      {"List",
       [](Directory&, Directory& d) {
         std::vector<DirectoryEntry> entries;
         const ErrorCode code = d.List("", entries);
         return code == kOk && !entries.empty() ? kGeneralFailure : code;
       },
       kOk},
      {"Stat",
       [](Directory&, Directory& d) {
         EntryFacts facts;
         return d.Stat("new.dat", facts);
       },
       kFileNotFound},
      {"OpenForReading",
       [](Directory&, Directory& d) {
         std::unique_ptr<InputFile> in;
         return d.OpenForReading("new.dat", in);
       },
       kFileNotFound},
      {"OpenInPlace",
       [](Directory&, Directory& d) {
         std::unique_ptr<OutputFile> out;
         return d.OpenInPlace("new.dat", out);
       },
       kFileNotFound},
      {"CreateNew",
       [](Directory&, Directory& d) {
         std::unique_ptr<OutputFile> out;
         const ErrorCode code = d.CreateNew("made.dat", Durability::kDurable, out);
         return code == kOk ? out->Commit() : code;
       },
       kOk},
      {"Remove", [](Directory&, Directory& d) { return d.Remove("new.dat"); }, kFileNotFound},
      {"Rename within", [](Directory&, Directory& d) { return d.Rename("new.dat", d, "x.dat"); },
       kFileNotFound},
      {"Rename into", [](Directory& r, Directory& d) { return r.Rename("mine.dat", d, "x.dat"); },
       kAccessDenied},
      {"CreateSubdirectory", [](Directory&, Directory& d) { return d.CreateSubdirectory("sub"); },
       kOk},
      {"Lock",
       [](Directory&, Directory& d) {
         std::unique_ptr<DirectoryLock> lock;
         return d.Lock(lock);
       },
       kAccessDenied},
      {"OpenParent",
       [](Directory&, Directory& d) {
         std::unique_ptr<Directory> parent;
         return d.OpenParent(parent);
       },
       kAccessDenied},
  };
  for (const Case& c : cases) EXPECT_EQ(c.act(*root, *held), c.expected) << c.what;
  EXPECT_EQ(disk::EntryNames(At("up\\held\\")), std::vector<std::string>{"new.dat"});
  EXPECT_EQ(disk::ReadFile(At("up\\held\\new.dat")), "new");
  EXPECT_EQ(disk::ReadFile(At("mine.dat")), "mine");
  EXPECT_EQ(disk::EntryNames(At("gone\\held\\")), (std::vector<std::string>{"made.dat", "sub"}));
}

}  // namespace
}  // namespace o2t
