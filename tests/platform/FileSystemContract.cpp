// The contract every FileSystem keeps for names, listings, moves and tree removal, each
// test in a fresh directory of the backend under test.

#include "tests/platform/FileSystemContract.h"

#include <functional>

#include "platform/PathEntries.h"

namespace o2t {
namespace {

// "ОБЪЕКТЫ.dat", a legacy name, in Windows-1251 bytes and in UTF-8.
const std::string kLegacyCp1251 = "\xCE\xC1\xDA\xC5\xCA\xD2\xDB.dat";
// The seven Cyrillic letters take one byte each in Windows-1251 and two each in UTF-8, so the two
// names are 11 and 18 bytes long and never compare equal as bytes.
const std::string kLegacyUtf8 = "ОБЪЕКТЫ.dat";

// The path counterpart of the entry failures of a held Directory, with one more code:
// kPathNotFound, for a path that breaks before its last name.
TEST_P(FileSystemContractTest, FailuresReportTheWindowsCodes) {
  // Takes a name and returns the function of a case. Only the pointer is captured, which is enough
  // for the string literals passed in the table.
  const auto openInput = [](const char* name) {
    return [name](FileSystemContractTest& t, FileSystem& files) {
      std::unique_ptr<InputFile> in;
      return files.OpenInput(t.At(name), in);
    };
  };
  // Goes through the fixture's Replace, so the FileSystem passed by the case is not needed.
  const auto replace = [](const char* name) {
    return [name](FileSystemContractTest& t, FileSystem&) { return t.Replace(t.At(name), "new"); };
  };
  const auto check = [](FileSystemContractTest& t, FileSystem& files) {
    return CheckReplaceableByPath(files, t.At("t.dat"));
  };
  const auto createEmpty = [](FileSystemContractTest& t, FileSystem& files) {
    return CreateEmptyFileByPath(files, t.At("t.dat"));
  };
  // The directory is missing, not just the file, and this is what separates kPathNotFound from the
  // kFileNotFound of a missing last name.
  const auto inMissingDirectory = [](FileSystemContractTest& t, FileSystem& files) {
    std::unique_ptr<InputFile> in;
    return files.OpenInput(t.Sub("none", "t.dat"), in);
  };
  // Uses the table itself as a directory. An existing file in the middle of a path must count as a
  // path not found, not as access denied.
  const auto throughAFile = [](FileSystemContractTest& t, FileSystem& files) {
    std::unique_ptr<InputFile> in;
    return files.OpenInput(t.Sub("t.dat", "x.dat"), in);
  };
  // Nothing is written: the missing directory has to be reported when the replacement is opened,
  // not at its commit.
  const auto replaceInMissingDirectory = [](FileSystemContractTest& t, FileSystem& files) {
    std::unique_ptr<OutputFile> out;
    return files.OpenReplacement(t.Sub("none", "t.dat"), Durability::kDurable, out);
  };
  const auto replaceFromStaged = [](FileSystemContractTest& t, FileSystem& files) {
    return ReplaceFileByPath(files, t.At("staged"), t.At("t.dat"), Durability::kDurable);
  };
  const auto markerInMissingDirectory = [](FileSystemContractTest& t, FileSystem& files) {
    return CreateEmptyFileByPath(files, t.Sub("none", "Delen.bin"));
  };

  // The rows for a read-only, hidden or held file repeat the same state for each way of changing
  // the table: replacing, checking, emptying and putting a staged file over it. All four must
  // agree on the code, so a caller can treat them alike.
  RunErrorCases(
      *this,
      {
          {"read a missing file", Nothing, openInput("none.dat"), kFileNotFound},
          {"read in a missing directory", Nothing, inMissingDirectory, kPathNotFound},
          {"read below a file", Table, throughAFile, kPathNotFound},
          {"replace in a missing directory", Nothing, replaceInMissingDirectory, kPathNotFound},
          {"marker in a missing directory", Nothing, markerInMissingDirectory, kPathNotFound},
          {"read a directory", DirectoryAtTable, openInput("t.dat"), kAccessDenied},
          {"replace a directory", DirectoryAtTable, replace("t.dat"), kAccessDenied},
          {"empty a directory", DirectoryAtTable, createEmpty, kAccessDenied},
          {"replace a read-only file", ReadOnlyTable, replace("t.dat"), kAccessDenied},
          {"check a read-only file", ReadOnlyTable, check, kAccessDenied},
          {"empty a read-only file", ReadOnlyTable, createEmpty, kAccessDenied},
          {"put a staged file over a read-only file", ReadOnlyTable, replaceFromStaged,
           kAccessDenied},
          {"replace a hidden file", HiddenTable, replace("t.dat"), kAccessDenied},
          {"check a hidden file", HiddenTable, check, kAccessDenied},
          {"empty a hidden file", HiddenTable, createEmpty, kAccessDenied},
          {"put a staged file over a hidden file", HiddenTable, replaceFromStaged, kAccessDenied},
          {"read a held file", HeldTable, openInput("t.dat"), kSharingViolation},
          {"replace a held file", HeldTable, replace("t.dat"), kSharingViolation},
          {"check a held file", HeldTable, check, kSharingViolation},
          {"empty a held file", HeldTable, createEmpty, kSharingViolation},
          {"put a staged file over a held file", HeldTable, replaceFromStaged, kSharingViolation},
      });
}

TEST_P(FileSystemContractTest, ReadOnlyFileCanStillBeRead) {
  disk.WriteFile(At("t.dat"), "A\tB\r\n");
  // Set only after the content is written, since a read-only file refuses to be replaced.
  disk.SetReadOnly(At("t.dat"));
  // Also in reads smaller than the file.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    // Set to a failure anew for each chunk size, so a kOk from an earlier pass cannot stand in for
    // this one.
    ErrorCode code = kGeneralFailure;
    // The text is five bytes: read by 3 it arrives as "A\tB" and "\r\n", read by 1 the line end
    // itself is split. It must come back byte for byte, with no translation of line ends.
    EXPECT_EQ(ReadAll(fs, At("t.dat"), code, chunk), "A\tB\r\n") << chunk;
    EXPECT_EQ(code, kOk) << chunk;
  }
}

TEST_P(FileSystemContractTest, LastWriteYearIsTheLocalYearOfAFile) {
  for (const LastWriteYearCase& c : kLastWriteYearCases) {
    MakeAged(c);
    const std::optional<int> year = fs.LastWriteYear(At(c.name));
    // A directory has no year, although it exists; only a file gives one.
    EXPECT_EQ(year.has_value(), !c.directory) << c.name;
    // A year of 0 in a case means that no particular year is expected, only whether there is one.
    if (c.year != 0) {
      EXPECT_EQ(year, c.year) << c.name;
    }
    // The complement of the year: each case is either a file with a year or a directory that
    // exists as such.
    EXPECT_EQ(fs.DirectoryExists(At(c.name)), c.directory) << c.name;
  }
  // A missing name is an empty result, the same as for a directory, so the year alone cannot tell
  // the two apart.
  EXPECT_FALSE(fs.LastWriteYear(At("missing.bin")));
  EXPECT_FALSE(fs.DirectoryExists(At("missing")));
}

TEST_P(FileSystemContractTest, NamesMatchWithoutAsciiCase) {
  disk.WriteFile(At("MASK.BIN"), "legacy");
  disk.MakeDirectory(At("BACKUP"));
  EXPECT_TRUE(fs.LastWriteYear(At("Mask.bin")));
  EXPECT_TRUE(fs.DirectoryExists(At("BackUp")));
  // The source is stored as "MASK.BIN" and found as "mask.bin", but the new name is taken exactly
  // as given, "Mask.dat".
  ASSERT_EQ(RenameWithoutReplacingByPath(fs, At("mask.bin"), At("Mask.dat")), kOk);
  EXPECT_EQ(disk.EntryNames(disk.Root()), (std::vector<std::string>{"BACKUP", "Mask.dat"}));

  // Replacing and reading under another spelling reach the same file.
  ASSERT_EQ(Replace(At("MASK.DAT"), "converted"), kOk);
  ErrorCode code = kGeneralFailure;
  EXPECT_EQ(Read(At("mask.dat"), code), "converted");
  // Unlike a rename, a replacement under "MASK.DAT" keeps the stored spelling and adds no second
  // entry.
  EXPECT_EQ(disk.EntryNames(disk.Root()), (std::vector<std::string>{"BACKUP", "Mask.dat"}));
  EXPECT_EQ(CreateEmptyFileByPath(fs, At("mask.DAT")), kOk);
  EXPECT_EQ(disk.ReadFile(At("Mask.dat")), "");
  EXPECT_TRUE(fs.DeleteFile(At("MASK.dat")));
  EXPECT_EQ(fs.DeleteDirectoryTree(At("backup")), kOk);
  // Emptying, deleting and removing the tree each used a spelling that differs from the disk, and
  // still nothing is left.
  EXPECT_TRUE(disk.EntryNames(disk.Root()).empty());
}

TEST_P(FileSystemContractTest, WorkFileNamesAreTakenAsWritten) {
  disk.WriteFile(At("T.DAT.O2T~"), "other spelling");
  // The exception to matching without ASCII case: a work file is found under another spelling only
  // where the system itself ignores case. The exact spelling must be found everywhere.
  EXPECT_EQ(fs.LastWriteYear(At("t.dat.o2t~")).has_value(), disk.Traits().workFileNamesIgnoreCase);
  EXPECT_TRUE(fs.LastWriteYear(At("T.DAT.O2T~")));
}

TEST_P(FileSystemContractTest, CyrillicNamesAreFound) {
  disk.WriteFile(At(kLegacyUtf8), "utf-8 name");
  EXPECT_TRUE(fs.LastWriteYear(At(kLegacyUtf8)));
  // Only ASCII letters match without regard to case, unless the system
  // itself folds the others.
  EXPECT_EQ(fs.LastWriteYear(At("объекты.dat")).has_value(),
            disk.Traits().nonAsciiLettersIgnoreCase);
  std::vector<DirectoryEntry> entries;
  // The name must be listed by its extension and come back in UTF-8, the same bytes it was written
  // with.
  ASSERT_TRUE(fs.ListDirectory(disk.Root(), ".dat", entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, kLegacyUtf8);
  EXPECT_TRUE(fs.DeleteFile(At(kLegacyUtf8)));
  EXPECT_FALSE(fs.LastWriteYear(At(kLegacyUtf8)));
}

TEST_P(FileSystemContractTest, Windows1251NamesOnDiskAreFoundUnderTheirUtf8Spelling) {
  // A backend whose names are not byte strings cannot store this name, so the test is skipped
  // there.
  if (!disk.WriteFileWithRawName(disk.Root(), kLegacyCp1251, "raw name")) {
    GTEST_SKIP() << "names are not byte strings here";
  }
  // The lookup is by the UTF-8 spelling although the disk has other bytes, so comparing bytes
  // alone would miss the file.
  EXPECT_TRUE(fs.LastWriteYear(At(kLegacyUtf8)));
  std::vector<DirectoryEntry> entries;
  // The extension is asked for in capitals while the file ends in ".dat": the filter ignores ASCII
  // case too.
  ASSERT_TRUE(fs.ListDirectory(disk.Root(), ".DAT", entries));
  ASSERT_EQ(entries.size(), 1u);
  // Listed as its bytes, which name it and nothing else.
  EXPECT_EQ(entries[0].name, kLegacyCp1251);
  // The listed name leads back to the same file, for reading and writing.
  ErrorCode code = kGeneralFailure;
  EXPECT_EQ(Read(At(entries[0].name), code), "raw name");
  ASSERT_EQ(Replace(At(entries[0].name), "rewritten"), kOk);
  // The replacement has to land on the raw name. One written under the UTF-8 spelling would leave
  // two entries that stand for the same table.
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{kLegacyCp1251});
  EXPECT_EQ(disk.ReadFile(At(kLegacyCp1251)), "rewritten");
  // Deleting finds the file by its UTF-8 spelling as well, not just by the listed bytes.
  EXPECT_TRUE(fs.DeleteFile(At(kLegacyUtf8)));
  EXPECT_TRUE(disk.EntryNames(disk.Root()).empty());
}

TEST_P(FileSystemContractTest, ListingTakesEveryMatchingEntry) {
  disk.WriteFile(At("a.dat"), "");
  disk.WriteFile(At("B.DAT"), "");
  // Hidden and read-only files are listed like the others; a caller that left them out could
  // overlook a table.
  disk.WriteFile(At(".hidden.dat"), "");
  disk.SetHidden(At(".hidden.dat"));
  disk.WriteFile(At("ro.Dat"), "");
  disk.SetReadOnly(At("ro.Dat"));
  // A directory whose name matches is listed too, so callers have to look at isDirectory before
  // they open an entry.
  disk.MakeDirectory(At("folder.dat"));
  disk.WriteFile(At("x.bin"), "");
  // Contains ".dat" but does not end with it, so the listing must leave it out.
  disk.WriteFile(At("a.dat.o2t~"), "");
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(fs.ListDirectory(disk.Root(), ".dat", entries));
  std::map<std::string, bool> found;
  for (const DirectoryEntry& e : entries) found[e.name] = e.isDirectory;
  EXPECT_EQ(found, (std::map<std::string, bool>{{".hidden.dat", false},
                                                {"B.DAT", false},
                                                {"a.dat", false},
                                                {"folder.dat", true},
                                                {"ro.Dat", false}}));
  // The map would swallow an entry listed twice; the equal counts show that there was none.
  EXPECT_EQ(entries.size(), found.size());
  entries.push_back({"stale", false});
  // A missing directory and a file used as one both make the listing fail, which a caller can thus
  // tell from a directory with no matches.
  EXPECT_FALSE(fs.ListDirectory(At("none") + std::string(fs.Separator()), ".dat", entries));
  EXPECT_FALSE(fs.ListDirectory(At("a.dat") + std::string(fs.Separator()), ".dat", entries));
}

TEST_P(FileSystemContractTest, MoveNeverReplaces) {
  disk.WriteFile(At("Mask.bin"), "legacy");
  disk.WriteFile(At("MASK.DAT"), "current");
  EXPECT_EQ(RenameWithoutReplacingByPath(fs, At("Mask.bin"), At("MASK.DAT")), kAlreadyExists);
  // Differs from the existing "MASK.DAT" only in letter case, and is refused as the same name even
  // where the system could store both.
  EXPECT_EQ(RenameWithoutReplacingByPath(fs, At("Mask.bin"), At("Mask.dat")), kAlreadyExists);
  EXPECT_EQ(RenameWithoutReplacingByPath(fs, At("none.bin"), At("none.dat")), kFileNotFound);
  // The missing directory of the target is reported, although the source exists.
  EXPECT_EQ(RenameWithoutReplacingByPath(fs, At("Mask.bin"), Sub("none", "Mask.dat")),
            kPathNotFound);
  // After four refusals both files still have their own names and bytes: a refused move changes
  // nothing.
  EXPECT_EQ(Contents(), (std::map<std::string, std::optional<std::string>>{
                            {"MASK.DAT", "current"}, {"Mask.bin", "legacy"}}));
  EXPECT_EQ(RenameWithoutReplacingByPath(fs, At("Mask.bin"), At("Object.bin")), kOk);
  EXPECT_EQ(Contents(), (std::map<std::string, std::optional<std::string>>{
                            {"MASK.DAT", "current"}, {"Object.bin", "legacy"}}));
}

TEST_P(FileSystemContractTest, DeleteFileRefusesReadOnlyFilesAndDirectories) {
  disk.WriteFile(At("ro.dat"), "kept");
  disk.SetReadOnly(At("ro.dat"));
  disk.MakeDirectory(At("dir.dat"));
  // Read-only, directory and missing all give the same false; the result does not say why nothing
  // was deleted.
  EXPECT_FALSE(fs.DeleteFile(At("ro.dat")));
  EXPECT_FALSE(fs.DeleteFile(At("dir.dat")));
  EXPECT_FALSE(fs.DeleteFile(At("none.dat")));
  EXPECT_EQ(disk.EntryNames(disk.Root()), (std::vector<std::string>{"dir.dat", "ro.dat"}));

  disk.WriteFile(At("held.dat"), "held");
  // The hold lives as long as the if statement, so the file is free for the deletion after it.
  // Where the backend cannot hold files, the refusal is not tested, but the deletion still is.
  if (const std::shared_ptr<void> hold = disk.HoldExclusively(At("held.dat"))) {
    EXPECT_FALSE(fs.DeleteFile(At("held.dat")));
  }
  EXPECT_TRUE(fs.DeleteFile(At("HELD.DAT")));
  EXPECT_EQ(disk.EntryNames(disk.Root()), (std::vector<std::string>{"dir.dat", "ro.dat"}));
}

TEST_P(FileSystemContractTest, DeleteDirectoryTreeRemovesReadOnlyContents) {
  disk.MakeDirectory(At("BackUp"));
  disk.MakeDirectory(Sub("BackUp", "old"));
  disk.WriteFile(Sub("BackUp", "old") + std::string(fs.Separator()) + "ro.dat", "x");
  disk.SetReadOnly(Sub("BackUp", "old") + std::string(fs.Separator()) + "ro.dat");
  disk.WriteFile(Sub("BackUp", "top.dat"), "y");
  // One read-only file at the top of the tree and one a level down. DeleteFile refuses such files,
  // while the removal of a tree has to take them at every depth.
  disk.SetReadOnly(Sub("BackUp", "top.dat"));
  disk.WriteFile(At("stays.dat"), "z");
  EXPECT_EQ(fs.DeleteDirectoryTree(At("BackUp")), kOk);
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"stays.dat"});
  // A tree that is already gone is not a success; which code it gives is left open here.
  EXPECT_NE(fs.DeleteDirectoryTree(At("BackUp")), kOk);
}

TEST_P(FileSystemContractTest, DeleteDirectoryTreeStopsAtAHeldFileAndFinishesOnceItIsFree) {
  const std::string sep(fs.Separator());
  disk.MakeDirectory(At("BackUp"));
  disk.MakeDirectory(Sub("BackUp", "1"));
  // A read-only file in a branch without the held one, to show that the removal still clears that
  // branch where it goes on past a failure.
  disk.WriteFile(Sub("BackUp", "1") + sep + "ro.dat", "");
  disk.SetReadOnly(Sub("BackUp", "1") + sep + "ro.dat");
  disk.MakeDirectory(Sub("BackUp", "2"));
  const std::string held = Sub("BackUp", "2") + sep + "held.dat";
  disk.WriteFile(held, "held");
  disk.WriteFile(Sub("BackUp", "2") + sep + "free.dat", "");
  disk.WriteFile(At("stays.dat"), "z");
  {
    // The block ends the hold, which is what lets the second removal below succeed.
    const std::shared_ptr<void> hold = disk.HoldExclusively(held);
    if (hold == nullptr) GTEST_SKIP() << "no files held by other programs here";
    EXPECT_NE(fs.DeleteDirectoryTree(At("BackUp")), kOk);
    EXPECT_TRUE(fs.DirectoryExists(Sub("BackUp", "2")));
    // Where the removal goes on past a failure, only the way to the held file remains: "1" is gone
    // whole, and "2" has lost free.dat. Other backends may stop earlier, so what they leave is not
    // fixed.
    if (disk.Traits().treeRemovalGoesOnPastAFailure) {
      EXPECT_EQ(disk.EntryNames(At("BackUp") + sep), std::vector<std::string>{"2"});
      EXPECT_EQ(disk.EntryNames(Sub("BackUp", "2") + sep), std::vector<std::string>{"held.dat"});
    }
  }
  // The failed removal must not have touched the bytes of the file it stopped at.
  EXPECT_EQ(disk.ReadFile(held), "held");
  // The second call starts from a tree that may be half removed and must finish it, so a caller
  // can simply try again.
  EXPECT_EQ(fs.DeleteDirectoryTree(At("BackUp")), kOk);
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"stays.dat"});
  EXPECT_NE(fs.DeleteDirectoryTree(At("BackUp")), kOk);
}

TEST_P(FileSystemContractTest, DeleteDirectoryTreeNeverFollowsALinkOutOfTheTree) {
  disk.MakeDirectory(At("outside"));
  disk.WriteFile(Sub("outside", "precious.dat"), "keep me");
  disk.MakeDirectory(At("BackUp"));
  // The first link also tells whether the backend has links at all, so a failure to make the
  // second one is an error, not a skip.
  if (!disk.MakeDirectoryLink(At("outside"), Sub("BackUp", "link"))) {
    GTEST_SKIP() << "no directory links here";
  }
  ASSERT_TRUE(disk.MakeDirectoryLink(At("outside"), At("BackUpLink")));
  // The link inside the tree is removed as an entry of its own, without going into the directory
  // it leads to.
  EXPECT_EQ(fs.DeleteDirectoryTree(At("BackUp")), kOk);
  // A path that is itself a link loses just the link.
  EXPECT_EQ(fs.DeleteDirectoryTree(At("BackUpLink")), kOk);
  // Both links and the tree are gone, and the directory they led to remains.
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"outside"});
  EXPECT_EQ(disk.ReadFile(Sub("outside", "precious.dat")), "keep me");
}

}  // namespace
}  // namespace o2t
