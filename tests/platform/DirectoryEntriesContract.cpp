// The contract of the base's own entries reached through a held directory:
// a table, the marker, a staged file, "BackUp". Each is found as a path
// names it and fails with the codes of the path's operation.

#include <functional>
#include <map>
#include <optional>

#include "tests/platform/DirectoryContract.h"

namespace o2t {
namespace {

using Files = std::map<std::string, std::optional<std::string>>;

// The operation `act` on the held test directory, as an error case acts.
template <typename Act>
std::function<ErrorCode(FileSystemContractTest&, FileSystem&)> OnRoot(Act act) {
  // The directory is opened when the returned function runs, not when OnRoot is called, so a row
  // of the case table can be built before its files exist. `act` is captured by value because the
  // returned function outlives this call.
  return [act](FileSystemContractTest& t, FileSystem& fs) {
    std::unique_ptr<Directory> root;
    const ErrorCode code = fs.OpenDirectory(t.disk.Root(), root);
    // A failed open becomes the result of the case and `act` is skipped, so `root` is dereferenced
    // only after kOk.
    return code != kOk ? code : act(*root);
  };
}

// The counterpart of CreateWith for a name that may already be taken. The code of the open goes to
// WriteAndCommit together with the file, so a caller gets one code for the open, the write and the
// commit.
ErrorCode ReplaceIn(Directory& in, const std::string& name, std::string_view text,
                    Durability durability = Durability::kDurable) {
  std::unique_ptr<OutputFile> out;
  const ErrorCode opened = in.OpenReplacement(name, durability, out);
  return WriteAndCommit(opened, out.get(), text);
}

// A staged file of the program's own beside the table, made through `in`.
ErrorCode Stage(Directory& in, std::string_view text) {
  // A test that stages twice first moves the earlier file away with Replace, so the name is free
  // again for CreateNew.
  return CreateWith(in, "t.dat.o2t-new", text);
}

// Each lambda does one operation on a fixed name, and each row of the table pairs it with a setup
// and the one code it must return. A row thus differs from its neighbours only in the state of the
// entry.
TEST_P(DirectoryContractTest, EntryFailuresReportTheCodesOfThePathOperations) {
  // Only the code matters here: the opened file, if there is one, is released on return.
  const auto open = [](Directory& in) {
    std::unique_ptr<InputFile> file;
    return in.OpenFollowed("t.dat", file);
  };
  const auto inspect = [](Directory& in) {
    FileFacts facts;
    return in.InspectFollowed("t.dat", facts);
  };
  const auto identify = [](Directory& in) {
    FileIdentity identity;
    return in.IdentifyFollowed("t.dat", identity);
  };
  // Runs through to the commit, so a refusal counts at whichever step a backend reports it.
  const auto replace = [](Directory& in) { return ReplaceIn(in, "t.dat", "new"); };
  // Expected to return the same codes as `replace` for a directory and for a read-only, hidden or
  // held file: the check has to foretell what the replacement would meet.
  const auto check = [](Directory& in) { return in.CheckReplaceable("t.dat"); };
  const auto createEmpty = [](Directory& in) { return in.CreateEmpty("t.dat"); };
  const auto own = [](Directory& in) { return in.CheckOwnWorkFile("t.dat.o2t-new"); };
  const auto checkTree = [](Directory& in) { return in.CheckTreeRemovable("BackUp"); };
  const auto removeTree = [](Directory& in) { return in.RemoveTree("BackUp"); };
  // The staged file is made in the held directory by the case itself, so
  // that it is the program's own; a refused Replace leaves it.
  const auto putStaged = [](Directory& in) {
    // If staging itself fails, its code is the result and Replace is not tried.
    if (const ErrorCode code = Stage(in, "staged"); code != kOk) return code;
    // Kept in a variable because the clean-up comes between the Replace and the return, and its
    // own result is ignored.
    const ErrorCode code = in.Replace("t.dat.o2t-new", "t.dat", Durability::kDurable);
    in.Remove("t.dat.o2t-new");
    return code;
  };
  // The row using this has the table in place, so kFileNotFound can only speak of the missing
  // source, not of the target.
  const auto putMissing = [](Directory& in) {
    return in.Replace("none.o2t-new", "t.dat", Durability::kDurable);
  };

  // The codes fall into three groups: kFileNotFound for a missing name, kAccessDenied for a
  // directory or a read-only or hidden file in the way of the operation, and kSharingViolation for
  // a file held elsewhere. Reading is listed as refused for a directory and a held file, but not
  // for a read-only or hidden one.
  RunErrorCases(
      *this,
      {
          {"read a missing file", Nothing, OnRoot(open), kFileNotFound},
          {"inspect a missing file", Nothing, OnRoot(inspect), kFileNotFound},
          {"identify a missing file", Nothing, OnRoot(identify), kFileNotFound},
          {"check a missing work file", Nothing, OnRoot(own), kFileNotFound},
          {"check a missing tree", Nothing, OnRoot(checkTree), kFileNotFound},
          {"remove a missing tree", Nothing, OnRoot(removeTree), kFileNotFound},
          {"put a missing staged file", Table, OnRoot(putMissing), kFileNotFound},
          {"read a directory", DirectoryAtTable, OnRoot(open), kAccessDenied},
          {"replace a directory", DirectoryAtTable, OnRoot(replace), kAccessDenied},
          {"check a directory", DirectoryAtTable, OnRoot(check), kAccessDenied},
          {"empty a directory", DirectoryAtTable, OnRoot(createEmpty), kAccessDenied},
          {"replace a read-only file", ReadOnlyTable, OnRoot(replace), kAccessDenied},
          {"check a read-only file", ReadOnlyTable, OnRoot(check), kAccessDenied},
          {"empty a read-only file", ReadOnlyTable, OnRoot(createEmpty), kAccessDenied},
          {"put a staged file over a read-only file", ReadOnlyTable, OnRoot(putStaged),
           kAccessDenied},
          {"replace a hidden file", HiddenTable, OnRoot(replace), kAccessDenied},
          {"check a hidden file", HiddenTable, OnRoot(check), kAccessDenied},
          {"empty a hidden file", HiddenTable, OnRoot(createEmpty), kAccessDenied},
          {"put a staged file over a hidden file", HiddenTable, OnRoot(putStaged), kAccessDenied},
          {"read a held file", HeldTable, OnRoot(open), kSharingViolation},
          {"replace a held file", HeldTable, OnRoot(replace), kSharingViolation},
          {"check a held file", HeldTable, OnRoot(check), kSharingViolation},
          {"empty a held file", HeldTable, OnRoot(createEmpty), kSharingViolation},
          {"put a staged file over a held file", HeldTable, OnRoot(putStaged), kSharingViolation},
      });
}

// Names are found as a path finds them: in any ASCII letter case, keeping
// the spelling on disk, on every backend.
TEST_P(DirectoryContractTest, EntriesAreFoundInAnyLetterCase) {
  // The disk has capitals throughout, and the calls below use other spellings, apart from Stat,
  // which is given the stored name.
  Make({"MASK.BIN=legacy", "BACKUP/", "BACKUP/old.bak=old"});
  const auto root = HoldRoot();
  FileFacts facts;
  ASSERT_EQ(root->InspectFollowed("Mask.bin", facts), kOk);
  EXPECT_TRUE(facts.isDiskFile);
  // "legacy" is six bytes long.
  EXPECT_EQ(facts.size, 6u);
  FileIdentity identity;
  ASSERT_EQ(root->IdentifyFollowed("mask.bin", identity), kOk);
  EntryFacts stored;
  // Stat under the stored spelling gives the identity that the lookup under "mask.bin" has to
  // match.
  ASSERT_EQ(root->Stat("MASK.BIN", stored), kOk);
  // Identities are compared only where the backend knows them; otherwise there is nothing to
  // compare.
  if (identity.known) {
    EXPECT_EQ(identity, stored.identity);
  }
  // Starts as a failure, so the kOk expected below has to come from the read.
  ErrorCode code = kGeneralFailure;
  EXPECT_EQ(ReadWhole(*root, "mask.BIN", code, /*followed=*/true), "legacy");
  EXPECT_EQ(code, kOk);
  EXPECT_EQ(root->CheckReplaceable("Mask.Bin"), kOk);
  ASSERT_EQ(ReplaceIn(*root, "MASK.bin", "converted"), kOk);
  EXPECT_EQ(disk.ReadFile(At("MASK.BIN")), "converted");
  ASSERT_EQ(root->CreateEmpty("mask.bin"), kOk);
  EXPECT_EQ(disk.ReadFile(At("MASK.BIN")), "");
  EXPECT_EQ(root->CheckTreeRemovable("BackUp"), kOk);
  EXPECT_EQ(root->RemoveTree("backup"), kOk);
  // One name in its first spelling is left: the replacement and the emptying neither made a second
  // entry beside MASK.BIN nor respelled it, and the tree went under yet another spelling.
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"MASK.BIN"});
}

TEST_P(DirectoryContractTest, InspectAndIdentifyTellWhatANameOpens) {
  Make({"t.dat=12345", "folder.dat/", "other.dat=x"});
  const auto root = HoldRoot();
  // A directory can be inspected with kOk, so the code alone does not tell that a name is a file;
  // isDiskFile does.
  const struct {
    const char* name;
    ErrorCode code;
    bool isDiskFile;
    std::uint64_t size;
  } cases[] = {
      {"t.dat", kOk, true, 5},
      {"folder.dat", kOk, false, 0},
      {"none.dat", kFileNotFound, false, 0},
  };
  for (const auto& c : cases) {
    FileFacts facts;
    // Starts as the opposite of the expected answer, so the call has to set it even when it fails.
    // For "none.dat" it starts true and must come back false along with kFileNotFound.
    facts.isDiskFile = !c.isDiskFile;
    EXPECT_EQ(root->InspectFollowed(c.name, facts), c.code) << c.name;
    EXPECT_EQ(facts.isDiskFile, c.isDiskFile) << c.name;
    // The size is part of the contract only for a file; what a directory reports is left open.
    if (c.isDiskFile) {
      EXPECT_EQ(facts.size, c.size) << c.name;
    }
  }
  FileIdentity table;
  FileIdentity other;
  ASSERT_EQ(root->IdentifyFollowed("t.dat", table), kOk);
  ASSERT_EQ(root->IdentifyFollowed("other.dat", other), kOk);
  // Two unknown identities would prove nothing about two different files, so they are not
  // compared.
  if (table.known) {
    EXPECT_NE(table, other);
  }
}

TEST_P(DirectoryContractTest, ReplacementOfAnEntryWritesAndCommits) {
  disk.WriteFile(At("t.dat"), "old");
  const auto root = HoldRoot();
  // The second pass replaces "new" with the same text, so both durabilities must lead to the same
  // visible result.
  for (const Durability durability : {Durability::kDurable, Durability::kDeferred}) {
    ASSERT_EQ(ReplaceIn(*root, "t.dat", "new", durability), kOk);
    // The whole directory is compared, not just the table, so a work file left behind would show
    // as well.
    EXPECT_EQ(Contents(), (Files{{"t.dat", "new"}}));
    ASSERT_EQ(root->Sync(), kOk);
  }
  // A new file, and a replacement abandoned before its commit.
  ASSERT_EQ(ReplaceIn(*root, "made.dat", "made"), kOk);
  {
    // The block destroys `out` without a commit before the directory is looked at. The nine bytes
    // written must then be gone and the table untouched.
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(root->OpenReplacement("t.dat", Durability::kDurable, out), kOk);
    ASSERT_EQ(out->Write("abandoned", 9), kOk);
  }
  EXPECT_EQ(Contents(), (Files{{"made.dat", "made"}, {"t.dat", "new"}}));
}

TEST_P(DirectoryContractTest, ReplacePutsAStagedFileInPlaceOfTheTable) {
  disk.WriteFile(At("t.dat"), "old");
  const auto root = HoldRoot();
  ASSERT_EQ(Stage(*root, "staged"), kOk);
  // The target is given as "T.DAT" but keeps its spelling on disk, "t.dat", and the staged name
  // disappears with the move.
  ASSERT_EQ(root->Replace("t.dat.o2t-new", "T.DAT", Durability::kDurable), kOk);
  EXPECT_EQ(Contents(), (Files{{"t.dat", "staged"}}));
  // Into a name not taken yet, made durable by the directory's sync.
  ASSERT_EQ(Stage(*root, "fresh"), kOk);
  ASSERT_EQ(root->Replace("t.dat.o2t-new", "new.dat", Durability::kDeferred), kOk);
  ASSERT_EQ(root->Sync(), kOk);
  EXPECT_EQ(Contents(), (Files{{"new.dat", "fresh"}, {"t.dat", "staged"}}));
}

TEST_P(DirectoryContractTest, CreateEmptyMakesOrEmptiesTheMarker) {
  disk.WriteFile(At("Delen.bin"), "something");
  const auto root = HoldRoot();
  // A marker with content is emptied and a missing one is made; both return kOk, so the caller
  // cannot tell the two apart.
  EXPECT_EQ(root->CreateEmpty("Delen.bin"), kOk);
  EXPECT_EQ(root->CreateEmpty("new.bin"), kOk);
  EXPECT_EQ(Contents(), (Files{{"Delen.bin", ""}, {"new.bin", ""}}));
}

TEST_P(DirectoryContractTest, OnlyTheProgramsOwnFileIsItsWorkFile) {
  // A directory with the suffix of a work file: the name alone does not make an entry the
  // program's own.
  disk.MakeDirectory(At("sub.o2t-new"));
  const auto root = HoldRoot();
  ASSERT_EQ(Stage(*root, "staged"), kOk);
  EXPECT_EQ(root->CheckOwnWorkFile("t.dat.o2t-new"), kOk);
  EXPECT_EQ(root->CheckOwnWorkFile("sub.o2t-new"), kAccessDenied);
  EXPECT_EQ(root->CheckOwnWorkFile("none.o2t-new"), kFileNotFound);
}

TEST_P(DirectoryContractTest, TreeOfAnEntryIsCheckedThenRemovedWhole) {
  Make({"BackUp/", "BackUp/old/", "BackUp/old/held.bak=held", "BackUp/ro.bak=ro", "keep.dat=k"});
  // A read-only file inside the tree is no obstacle: the check must pass and the removal must take
  // it.
  disk.SetReadOnly(Sub("BackUp", "ro.bak"));
  const std::string held = Sub("BackUp", "old") + std::string(fs.Separator()) + "held.bak";
  const auto root = HoldRoot();
  EXPECT_EQ(root->CheckTreeRemovable("BackUp"), kOk);
  // A value that neither accepted outcome matches: if the failing search below left it alone, the
  // expectation on `obstacle` would fail.
  std::string obstacle = "left";
  EXPECT_EQ(root->FindTreeObstacle("BackUp", obstacle), kOk);
  {
    // Held only within this block, so the file is free again when the tree is removed. A backend
    // that cannot hold files returns null and skips just this part.
    const std::shared_ptr<void> hold = disk.HoldExclusively(held);
    if (hold != nullptr) {
      EXPECT_EQ(root->CheckTreeRemovable("BackUp"), kSharingViolation);
      EXPECT_EQ(root->FindTreeObstacle("BackUp", obstacle), kSharingViolation);
      // The entry in the way, relative to the tree, where the backend tells.
      EXPECT_TRUE(obstacle.empty() || obstacle.ends_with("held.bak")) << obstacle;
    }
  }
  // The checks only look: after them, both the held file and the read-only one still have their
  // bytes.
  EXPECT_EQ(disk.ReadFile(held), "held");
  EXPECT_EQ(disk.ReadFile(Sub("BackUp", "ro.bak")), "ro");
  EXPECT_EQ(root->RemoveTree("BackUp"), kOk);
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"keep.dat"});
}

// The base renamed away after it was held and another put in its place:
// every entry operation still acts on the held base. Where a held directory
// cannot be renamed (Windows), nothing can be swapped under it.
TEST_P(DirectoryContractTest, EntriesOfAHeldDirectoryStayItsOwnAfterARename) {
  Make({"base/", "base/t.dat=old", "base/Delen.bin=m", "base/BackUp/", "base/BackUp/x.bak=x"});
  const auto root = HoldRoot();
  const auto base = Subdirectory(*root, "base");
  // A refused rename is accepted only on a backend whose traits say that held directories cannot
  // be renamed.
  if (root->Rename("base", *root, "moved") != kOk) {
    EXPECT_FALSE(disk.Traits().heldDirectoryRenames);
    return;
  }
  // The new base reuses the names with other contents, so an operation that went by path would
  // read "planted" or remove the wrong BackUp.
  Make({"base/", "base/t.dat=planted", "base/BackUp/", "base/BackUp/keep.bak=keep"});

  ErrorCode code = kGeneralFailure;
  EXPECT_EQ(ReadWhole(*base, "t.dat", code, /*followed=*/true), "old");
  ASSERT_EQ(ReplaceIn(*base, "t.dat", "new"), kOk);
  ASSERT_EQ(base->CreateEmpty("Delen.bin"), kOk);
  ASSERT_EQ(base->RemoveTree("BackUp"), kOk);
  EXPECT_EQ(disk.ReadFile(Sub("moved", "t.dat")), "new");
  EXPECT_EQ(disk.ReadFile(Sub("moved", "Delen.bin")), "");
  // The BackUp of the held base is gone from under its new name, and the replacement left no work
  // file there.
  EXPECT_EQ(disk.EntryNames(At("moved") + std::string(fs.Separator())),
            (std::vector<std::string>{"Delen.bin", "t.dat"}));
  // The planted table and tree are untouched, although the same names were replaced and removed
  // through `base`.
  EXPECT_EQ(disk.ReadFile(Sub("base", "t.dat")), "planted");
  EXPECT_EQ(disk.ReadFile(Sub("base", "BackUp") + std::string(fs.Separator()) + "keep.bak"),
            "keep");
}

}  // namespace
}  // namespace o2t
