// The contract of what a copy of a tree asks of a held Directory: an
// entry's attributes read and given, links read and made, and a rename that
// never replaces, each on the entry itself.
#include <string>

#include "tests/platform/DirectoryContract.h"

namespace o2t {
namespace {

// 2001-02-03 04:05:06 UTC, in whole seconds: every backend keeps those.
constexpr std::int64_t kSomeTime = 981173106LL * 1'000'000'000;

TEST_P(DirectoryContractTest, AttributesAreReadAndGivenToTheEntryItself) {
  Make({"file.dat=x", "sub/"});
  const auto root = HoldRoot();
  for (const std::string name : {"file.dat", "sub"}) {
    SCOPED_TRACE(name);
    EntryAttributes found;
    ASSERT_EQ(root->ReadAttributes(name, found), kOk);
    EXPECT_FALSE(found.readOnly);
    EXPECT_GT(found.modifiedNs, 0);

    EntryAttributes wanted = found;
    wanted.mode = found.mode & ~0222u;
    wanted.readOnly = true;
    wanted.modifiedNs = kSomeTime;
    ASSERT_EQ(root->ApplyAttributes(name, wanted), kOk);
    EntryAttributes given;
    ASSERT_EQ(root->ReadAttributes(name, given), kOk);
    EXPECT_EQ(given.modifiedNs, kSomeTime);
    // Wine keeps no read-only attribute on a directory.
    if (name == "file.dat" || !disk.Traits().windowsNames) {
      EXPECT_TRUE(given.readOnly);
      EntryFacts facts;
      ASSERT_EQ(root->Stat(name, facts), kOk);
      EXPECT_TRUE(facts.readOnly);
    }

    // Given back, so that the test directory can go.
    ASSERT_EQ(root->ApplyAttributes(name, found), kOk);
    ASSERT_EQ(root->ReadAttributes(name, given), kOk);
    EXPECT_FALSE(given.readOnly);
  }
  EntryAttributes none;
  EXPECT_EQ(root->ReadAttributes("missing", none), kFileNotFound);
  EXPECT_EQ(root->ApplyAttributes("missing", none), kFileNotFound);
}

TEST_P(DirectoryContractTest, AttributesOfALinkAreTheLinksOwn) {
  disk.MakeDirectory(At("sub"));
  if (!disk.MakeDirectoryLink(At("sub"), At("link"))) GTEST_SKIP() << "no links here";
  const auto root = HoldRoot();
  EntryAttributes target;
  ASSERT_EQ(root->ReadAttributes("sub", target), kOk);
  EntryAttributes link;
  ASSERT_EQ(root->ReadAttributes("link", link), kOk);
  link.modifiedNs = kSomeTime;
  ASSERT_EQ(root->ApplyAttributes("link", link), kOk);
  EntryAttributes after;
  ASSERT_EQ(root->ReadAttributes("link", after), kOk);
  EXPECT_EQ(after.modifiedNs, kSomeTime);
  ASSERT_EQ(root->ReadAttributes("sub", after), kOk);
  EXPECT_EQ(after.modifiedNs, target.modifiedNs);
  EXPECT_EQ(after.mode, target.mode);
}

TEST_P(DirectoryContractTest, LinksAreReadAndMadeAsTheyHold) {
  Make({"file.dat=x", "sub/"});
  const auto root = HoldRoot();
  std::string target;
  EXPECT_EQ(root->ReadLink("file.dat", target), kAccessDenied);
  EXPECT_EQ(root->ReadLink("sub", target), kAccessDenied);
  EXPECT_EQ(root->ReadLink("missing", target), kFileNotFound);

  const ErrorCode made = root->CreateLink("../elsewhere", "made");
  EntryFacts facts;
  if (!disk.Traits().makesLinks) {
    EXPECT_EQ(made, kAccessDenied);
    EXPECT_EQ(root->Stat("made", facts), kFileNotFound);
    return;
  }
  ASSERT_EQ(made, kOk);
  ASSERT_EQ(root->Stat("made", facts), kOk);
  EXPECT_EQ(facts.kind, EntryKind::kLink);
  ASSERT_EQ(root->ReadLink("made", target), kOk);
  EXPECT_EQ(target, "../elsewhere");
  // Any entry at the name stops a new link, a link to nowhere too.
  for (const char* taken : {"made", "file.dat", "sub"}) {
    EXPECT_EQ(root->CreateLink("x", taken), kAlreadyExists) << taken;
  }
  EXPECT_EQ(disk.ReadFile(At("file.dat")), "x");
}

// The copy of a base is put in place as a directory under its final name.
TEST_P(DirectoryContractTest, RenameWithoutReplacingMovesADirectoryNeverOverAnother) {
  Make({"a.dat=a", "b.dat=b", "one/", "two/", "two/inside.dat=i"});
  const auto root = HoldRoot();
  // Any entry at the new name stops it, and both stay as they were.
  for (const auto& [from, to] : {std::pair{"one", "two"}, {"a.dat", "two"}, {"one", "b.dat"}}) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    EXPECT_EQ(root->RenameWithoutReplacing(from, to), kAlreadyExists);
  }
  EXPECT_EQ(disk.ReadFile(At("b.dat")), "b");
  EXPECT_EQ(disk.ReadFile(Sub("two", "inside.dat")), "i");
  // A free name: a directory moves with what it holds.
  ASSERT_EQ(root->RenameWithoutReplacing("two", "moved"), kOk);
  EXPECT_EQ(disk.ReadFile(Sub("moved", "inside.dat")), "i");
}

}  // namespace
}  // namespace o2t
