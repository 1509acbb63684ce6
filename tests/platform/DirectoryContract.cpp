// The contract of held directories: every operation acts on the directory
// first opened, by entry names, whatever happens to the paths around it.

#include "tests/platform/DirectoryContract.h"

#include <algorithm>
#include <vector>

#include "tests/platform/TreeWalkSupport.h"

namespace o2t {
namespace {

// The order in which List returns entries is left open, so the names are sorted before comparing.
// The sort is by byte value: "d.dat" comes before "datfile" because '.' is smaller than 'a', and
// expected lists must be written in that order.
std::vector<std::string> NamesOf(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(DirectoryContractTest, OpensOnlyADirectory) {
  disk.WriteFile(At("file.dat"), "x");
  std::unique_ptr<Directory> held;
  const ErrorCode missing = fs.OpenDirectory(At("missing"), held);
  // Either code will do for a missing path, but the output pointer must stay null after each
  // refusal.
  EXPECT_TRUE(missing == kFileNotFound || missing == kPathNotFound) << missing;
  EXPECT_EQ(held, nullptr);
  EXPECT_NE(fs.OpenDirectory(At("file.dat"), held), kOk);
  EXPECT_EQ(held, nullptr);
  const auto root = HoldRoot();
  EXPECT_TRUE(root->Identity().known);
  EXPECT_EQ(root->NamesIgnoreCase(), disk.Traits().windowsNames);
}

TEST_P(DirectoryContractTest, ListKeepsTheEntriesEndingInTheSuffix) {
  // Each entry tries one rule: "a.DAT" the case of the suffix, "datfile" the letters without the
  // dot at the end, "d.dat/" a directory whose own name matches.
  Make({"a.DAT=1", "b.dat=2", "c.txt=3", "datfile=4", "d.dat/"});
  const auto root = HoldRoot();
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(root->List(".dat", entries), kOk);
  EXPECT_EQ(NamesOf(entries), (std::vector<std::string>{"a.DAT", "b.dat", "d.dat"}));
  for (const DirectoryEntry& entry : entries) {
    EXPECT_EQ(entry.isDirectory, entry.name == "d.dat") << entry.name;
    EXPECT_FALSE(entry.isLink) << entry.name;
  }
  // No suffix lists everything, "." and ".." left out.
  ASSERT_EQ(root->List("", entries), kOk);
  // `entries` still holds the three results of the first call. Exactly five names here, not eight,
  // shows that List replaces the old content.
  EXPECT_EQ(NamesOf(entries),
            (std::vector<std::string>{"a.DAT", "b.dat", "c.txt", "d.dat", "datfile"}));
}

TEST_P(DirectoryContractTest, StatTellsEachKindWithoutFollowingALink) {
  disk.WriteFile(At("file.dat"), "12345");
  disk.WriteFile(At("locked.dat"), "1");
  disk.SetReadOnly(At("locked.dat"));
  disk.MakeDirectory(At("sub"));
  // Where the disk cannot make a link this is false, and the link checks below are left out.
  const bool links = disk.MakeDirectoryLink(At("sub"), At("link"));
  const auto root = HoldRoot();

  EntryFacts facts;
  ASSERT_EQ(root->Stat("file.dat", facts), kOk);
  EXPECT_EQ(facts.kind, EntryKind::kFile);
  EXPECT_EQ(facts.size, 5u);
  EXPECT_FALSE(facts.readOnly);
  EXPECT_FALSE(facts.otherMount);
  EXPECT_TRUE(facts.identity.known);
  EXPECT_GT(facts.modifiedNs, 0);
  EXPECT_TRUE(facts.linkTarget.empty());
  // Kept as a copy because `facts` is filled again by the next Stat.
  const FileIdentity file = facts.identity;

  ASSERT_EQ(root->Stat("locked.dat", facts), kOk);
  EXPECT_TRUE(facts.readOnly);
  EXPECT_NE(facts.identity, file);

  ASSERT_EQ(root->Stat("sub", facts), kOk);
  EXPECT_EQ(facts.kind, EntryKind::kDirectory);
  EXPECT_FALSE(facts.otherMount);
  const auto sub = Subdirectory(*root, "sub");
  // The identity found by name must equal the one the opened directory reports; code that compares
  // the two to recognise a directory depends on this.
  EXPECT_EQ(facts.identity, sub->Identity());

  if (links) {
    ASSERT_EQ(root->Stat("link", facts), kOk);
    EXPECT_EQ(facts.kind, EntryKind::kLink);
    EXPECT_FALSE(facts.linkTarget.empty());
    // The link has an identity of its own. Getting that of `sub` here would mean that Stat had
    // followed the link.
    EXPECT_NE(facts.identity, sub->Identity());
  }
  EXPECT_EQ(root->Stat("missing", facts), kFileNotFound);
}

TEST_P(DirectoryContractTest, OpenForReadingReadsAFileOnly) {
  disk.WriteFile(At("t.dat"), "rows\r\n");
  disk.MakeDirectory(At("sub"));
  const auto root = HoldRoot();
  ErrorCode code = kOk;
  EXPECT_EQ(ReadWhole(*root, "t.dat", code), "rows\r\n");
  EXPECT_EQ(code, kOk);
  std::unique_ptr<InputFile> file;
  EXPECT_EQ(root->OpenForReading("missing.dat", file), kFileNotFound);
  // Which error a directory gives is left open; what counts is that no file object comes back.
  EXPECT_NE(root->OpenForReading("sub", file), kOk);
  EXPECT_EQ(file, nullptr);
}

TEST_P(DirectoryContractTest, CreateNewRefusesAnyExistingName) {
  disk.WriteFile(At("taken.dat"), "keep");
  disk.MakeDirectory(At("sub"));
  const auto root = HoldRoot();
  EXPECT_EQ(CreateWith(*root, "taken.dat", "new"), kAlreadyExists);
  EXPECT_EQ(CreateWith(*root, "sub", "new"), kAlreadyExists);
  // The content is read again because a call that emptied the file first and then refused would
  // still return kAlreadyExists.
  EXPECT_EQ(disk.ReadFile(At("taken.dat")), "keep");

  EXPECT_EQ(CreateWith(*root, "made.dat", "made", Durability::kDeferred), kOk);
  EXPECT_EQ(disk.ReadFile(At("made.dat")), "made");
  EXPECT_EQ(root->Sync(), kOk);
  // A file never committed goes.
  {
    // The inner block destroys `out` without a Commit, before the directory is listed. The write
    // itself succeeded, so leaving out Commit is what makes the file go.
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(root->CreateNew("dropped.dat", Durability::kDurable, out), kOk);
    ASSERT_EQ(out->Write("x", 1), kOk);
  }
  // The full listing also shows that creating files left nothing behind under another name.
  EXPECT_EQ(disk.EntryNames(disk.Root()),
            (std::vector<std::string>{"made.dat", "sub", "taken.dat"}));
}

TEST_P(DirectoryContractTest, OpenInPlaceWritesOverTheSameFile) {
  // The old text is 20 bytes and the new one 3. If the old tail were not cut off, the file would
  // read "newonger old content".
  disk.WriteFile(At("t.dat"), "a longer old content");
  const auto root = HoldRoot();
  EntryFacts before;
  ASSERT_EQ(root->Stat("t.dat", before), kOk);
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(root->OpenInPlace("t.dat", out), kOk);
  ASSERT_EQ(out->Write("new", 3), kOk);
  ASSERT_EQ(out->Commit(), kOk);
  EXPECT_EQ(disk.ReadFile(At("t.dat")), "new");
  EntryFacts after;
  ASSERT_EQ(root->Stat("t.dat", after), kOk);
  // The same identity before and after shows that the bytes went into the existing file, and that
  // no new file was renamed over it.
  EXPECT_EQ(after.identity, before.identity);
  EXPECT_EQ(root->OpenInPlace("missing.dat", out), kFileNotFound);
  // A read-only file is not written, even by root.
  disk.WriteFile(At("locked.dat"), "locked");
  disk.SetReadOnly(At("locked.dat"));
  EXPECT_EQ(root->OpenInPlace("locked.dat", out), kAccessDenied);
  EXPECT_EQ(disk.ReadFile(At("locked.dat")), "locked");
}

TEST_P(DirectoryContractTest, RenameWithinAndBetweenHeldDirectories) {
  Make({"a.dat=a", "b.dat=b", "one/", "two/", "one/moved.dat=moved"});
  const auto root = HoldRoot();
  // Within one directory, over the file the new name had.
  ASSERT_EQ(root->Rename("a.dat", *root, "b.dat"), kOk);
  // "b.dat" held "b" before, so reading "a" proves that the rename replaced an existing target
  // without an error.
  EXPECT_EQ(disk.ReadFile(At("b.dat")), "a");
  EXPECT_EQ(disk.ReadFile(At("a.dat")), std::nullopt);
  // From one held directory into another.
  const auto one = Subdirectory(*root, "one");
  const auto two = Subdirectory(*root, "two");
  // The target is given as a held directory and an entry name, so no path is looked up again
  // between opening `two` and moving the file.
  ASSERT_EQ(one->Rename("moved.dat", *two, "here.dat"), kOk);
  EXPECT_EQ(disk.ReadFile(Sub("two", "here.dat")), "moved");
  EXPECT_TRUE(disk.EntryNames(At("one") + std::string(fs.Separator())).empty());
  EXPECT_EQ(one->Rename("missing.dat", *two, "x.dat"), kFileNotFound);
}

TEST_P(DirectoryContractTest, RemoveTakesAFileOrAnEmptyDirectoryOnly) {
  Make({"t.dat=t", "empty/", "full/", "full/inside.dat=keep"});
  const auto root = HoldRoot();
  EXPECT_EQ(root->Remove("t.dat"), kOk);
  EXPECT_EQ(root->Remove("empty"), kOk);
  EXPECT_NE(root->Remove("full"), kOk);
  // A refused removal must not have deleted the contents on the way.
  EXPECT_EQ(disk.ReadFile(Sub("full", "inside.dat")), "keep");
  EXPECT_EQ(root->Remove("missing.dat"), kFileNotFound);
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"full"});
}

TEST_P(DirectoryContractTest, SubdirectoriesAreMadeNewAndOpenedWithoutALink) {
  disk.MakeDirectory(At("outside"));
  disk.WriteFile(At("file.dat"), "f");
  const auto root = HoldRoot();
  ASSERT_EQ(root->CreateSubdirectory("made"), kOk);
  // An existing directory is refused as well, so kOk tells the caller that the directory was newly
  // made by this call.
  EXPECT_EQ(root->CreateSubdirectory("made"), kAlreadyExists);
  EXPECT_EQ(root->CreateSubdirectory("file.dat"), kAlreadyExists);
  const auto made = Subdirectory(*root, "made");
  EXPECT_EQ(CreateWith(*made, "in.dat", "in"), kOk);
  EXPECT_EQ(disk.ReadFile(Sub("made", "in.dat")), "in");

  std::unique_ptr<Directory> held;
  EXPECT_EQ(root->OpenSubdirectory("missing", held), kFileNotFound);
  EXPECT_NE(root->OpenSubdirectory("file.dat", held), kOk);
  if (disk.MakeDirectoryLink(At("outside"), At("link"))) {
    // The link leads to a real directory and is still refused, so going down by entry names cannot
    // lead out of the held tree through a link.
    EXPECT_EQ(root->OpenSubdirectory("link", held), kAccessDenied);
  }
  EXPECT_EQ(held, nullptr);
}

TEST_P(DirectoryContractTest, OpenParentIsTheDirectoryAbove) {
  Make({"sub/", "sub/deeper/"});
  const auto root = HoldRoot();
  const auto sub = Subdirectory(*root, "sub");
  const auto deeper = Subdirectory(*sub, "deeper");
  std::unique_ptr<Directory> parent;
  ASSERT_EQ(deeper->OpenParent(parent), kOk);
  // OpenParent gives a new object, so the directories are compared by identity and not by pointer.
  EXPECT_EQ(parent->Identity(), sub->Identity());
  ASSERT_EQ(sub->OpenParent(parent), kOk);
  EXPECT_EQ(parent->Identity(), root->Identity());
  // Without this check, an Identity that gave the same value for every directory would pass both
  // comparisons above.
  EXPECT_NE(sub->Identity(), root->Identity());
}

// The rename that would move a held directory away fails where the system
// holds directories against it (Windows); elsewhere the directory moves,
// another takes its name, and the held one still acts where it went.
TEST_P(DirectoryContractTest, AHeldDirectoryStaysTheOneFirstOpened) {
  Make({"work/", "work/old.dat=old"});
  const auto root = HoldRoot();
  const auto work = Subdirectory(*root, "work");
  const ErrorCode renamed = root->Rename("work", *root, "moved");
  if (!disk.Traits().heldDirectoryRenames) {
    EXPECT_NE(renamed, kOk);
    EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"work"});
    return;
  }
  ASSERT_EQ(renamed, kOk);
  // A second "work" now stands at the old path. From here on, a call that went by path would touch
  // "planted.dat" instead of the held directory's files.
  Make({"work/", "work/planted.dat=planted"});

  EXPECT_EQ(CreateWith(*work, "new.dat", "new"), kOk);
  EXPECT_EQ(disk.ReadFile(Sub("moved", "new.dat")), "new");
  EXPECT_EQ(disk.EntryNames(At("work") + std::string(fs.Separator())),
            std::vector<std::string>{"planted.dat"});
  ErrorCode code = kOk;
  EXPECT_EQ(ReadWhole(*work, "old.dat", code), "old");
  // The planted file exists under the old path, so kFileNotFound shows that the name was looked up
  // in the moved directory.
  EXPECT_EQ(ReadWhole(*work, "planted.dat", code), "");
  EXPECT_EQ(code, kFileNotFound);
  std::vector<DirectoryEntry> entries;
  ASSERT_EQ(work->List("", entries), kOk);
  EXPECT_EQ(NamesOf(entries), (std::vector<std::string>{"new.dat", "old.dat"}));
  EXPECT_EQ(work->Remove("old.dat"), kOk);
  EXPECT_EQ(disk.EntryNames(At("moved") + std::string(fs.Separator())),
            std::vector<std::string>{"new.dat"});
  std::unique_ptr<Directory> parent;
  ASSERT_EQ(work->OpenParent(parent), kOk);
  // The directory was renamed inside the root, so its parent is still the root.
  EXPECT_EQ(parent->Identity(), root->Identity());
}

TEST_P(DirectoryContractTest, LockKeepsASecondHoldOut) {
  const auto root = HoldRoot();
  std::unique_ptr<DirectoryLock> first;
  ASSERT_EQ(root->Lock(first), kOk);
  ASSERT_NE(first, nullptr);
  // The second hold is opened separately: opening succeeds while the lock is held, and just Lock
  // is refused. The lock therefore belongs to the directory, not to the object that took it.
  const auto again = HoldRoot();
  std::unique_ptr<DirectoryLock> second;
  EXPECT_EQ(again->Lock(second), kSharingViolation);
  EXPECT_EQ(second, nullptr);
  // Destroying the lock object releases it, and the same second hold can then take it.
  first.reset();
  EXPECT_EQ(again->Lock(second), kOk);
}

TEST_P(DirectoryContractTest, FreeSpaceAndSyncAnswer) {
  const auto root = HoldRoot();
  std::uint64_t bytes = 0;
  EXPECT_EQ(root->FreeSpace(bytes), kOk);
  // `bytes` starts at 0, so a call that returned kOk without filling it in would fail here.
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(root->Sync(), kOk);
}

// The walk of a chain of directories, entering all or not the second.
TEST_P(DirectoryContractTest, TreeWalkVisitsEachEntryAndLeavesEachDirectoryAfterIt) {
  Make({"a/", "a/b/", "a/b/f.dat=f"});
  const auto root = HoldRoot();
  RecordingVisitor all;
  ASSERT_EQ(WalkTree(*root, all), kOk);
  EXPECT_EQ(all.events,
            (std::vector<std::string>{"visit a", "visit b", "visit f.dat", "leave b", "leave a"}));
  RecordingVisitor notB;
  // A skipped directory is still visited, but neither its contents nor a "leave b" follow. A
  // "leave" comes just for directories that were entered.
  notB.skipped = "b";
  ASSERT_EQ(WalkTree(*root, notB), kOk);
  EXPECT_EQ(notB.events, (std::vector<std::string>{"visit a", "visit b", "leave a"}));
}

// A directory moved elsewhere while the walk is inside it: the way back up
// leads to another directory than the one left, and the walk stops there.
// Where a held directory cannot be moved, the walk goes on undisturbed.
TEST_P(DirectoryContractTest, TreeWalkStopsWhenTheTreeChangesUnderIt) {
  Make({"a/", "a/b/", "a/b/f.dat=f", "c/"});
  const auto root = HoldRoot();
  struct Swapping final : RecordingVisitor {
    ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
      RecordingVisitor::Visit(in, entry, enter);
      // This runs while the walk is inside "b". The result is kept in `moved` and kOk is returned,
      // so the walk goes on and has to notice the change itself.
      if (entry.name == "f.dat") moved = a->Rename("b", *c, "b");
      return kOk;
    }
    std::unique_ptr<Directory> a;
    std::unique_ptr<Directory> c;
    // Starts as a failure, so the later check for kOk also fails if the visit never reached
    // "f.dat".
    ErrorCode moved = kGeneralFailure;
  } visitor;
  // The visitor renames through holds of its own, which must be in place before WalkTree starts.
  const auto other = HoldRoot();
  visitor.a = Subdirectory(*other, "a");
  visitor.c = Subdirectory(*other, "c");
  const ErrorCode walked = WalkTree(*root, visitor);
  if (!disk.Traits().heldDirectoryRenames) {
    EXPECT_NE(visitor.moved, kOk);
    EXPECT_EQ(walked, kOk);
    return;
  }
  ASSERT_EQ(visitor.moved, kOk);
  // After "f.dat" the parent of "b" is "c", whose identity differs from that of "a", where the
  // walk came from.
  EXPECT_EQ(walked, kAccessDenied);
  const auto& events = visitor.events;
  // Neither directory is reported as left: the walk ends on the way up from "b", before it is back
  // in "a".
  EXPECT_EQ(std::find(events.begin(), events.end(), "leave b"), events.end());
  EXPECT_EQ(std::find(events.begin(), events.end(), "leave a"), events.end());
}

}  // namespace
}  // namespace o2t
