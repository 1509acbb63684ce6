// The contract of what the legacy step asks of the held data directory:
// the year of a file's last write, and a rename that never replaces. Each
// name is found as the base's own entries are found.

#include <string>
#include <vector>

#include "platform/TextEncoding.h"
#include "tests/platform/DirectoryContract.h"

namespace o2t {
namespace {

const std::string kObjects = "ОБЪЕКТЫ.dat";  // a legacy table, in Cyrillic

TEST_P(DirectoryContractTest, LastWriteYearIsTheLocalYearOfAFile) {
  const std::unique_ptr<Directory> root = HoldRoot();
  for (const LastWriteYearCase& c : kLastWriteYearCases) {
    MakeAged(c);
    const std::optional<int> year = root->LastWriteYear(c.name);
    EXPECT_EQ(year.has_value(), !c.directory) << c.name;
    if (c.year != 0) {
      EXPECT_EQ(year, c.year) << c.name;
    }
  }
  EXPECT_FALSE(root->LastWriteYear("missing.bin"));
}

TEST_P(DirectoryContractTest, LastWriteYearFindsANameAsTheBaseEntriesAreFound) {
  disk.WriteFile(At("MASK.BIN"), "legacy");
  disk.WriteFile(At(kObjects), "utf-8 name");
  disk.WriteFile(At("T.DAT.O2T~"), "work file");
  const std::unique_ptr<Directory> root = HoldRoot();
  EXPECT_TRUE(root->LastWriteYear("Mask.bin"));
  EXPECT_TRUE(root->LastWriteYear("mask.bin"));
  EXPECT_TRUE(root->LastWriteYear(kObjects));
  // Only ASCII letters match without regard to case, unless the system
  // itself folds the others; the program's own names are taken as written.
  EXPECT_EQ(root->LastWriteYear("объекты.dat").has_value(),
            disk.Traits().nonAsciiLettersIgnoreCase);
  EXPECT_EQ(root->LastWriteYear("t.dat.o2t~").has_value(), disk.Traits().workFileNamesIgnoreCase);
  EXPECT_TRUE(root->LastWriteYear("T.DAT.O2T~"));
}

TEST_P(DirectoryContractTest, RenameWithoutReplacingNeverReplaces) {
  Make({"Mask.bin=legacy", "MASK.DAT=current", "sub/"});
  const std::unique_ptr<Directory> root = HoldRoot();
  const struct {
    const char* from;
    const char* to;
    ErrorCode code;
  } refused[] = {
      {"Mask.bin", "MASK.DAT", kAlreadyExists},  // the name as it stands
      {"Mask.bin", "Mask.dat", kAlreadyExists},  // another spelling of it
      {"Mask.bin", "sub", kAlreadyExists},       // a directory
      {"none.bin", "none.dat", kFileNotFound},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(root->RenameWithoutReplacing(c.from, c.to), c.code) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(disk.EntryNames(disk.Root()),
            (std::vector<std::string>{"MASK.DAT", "Mask.bin", "sub"}));
  EXPECT_EQ(disk.ReadFile(At("MASK.DAT")), "current");
  EXPECT_EQ(disk.ReadFile(At("Mask.bin")), "legacy");
  ASSERT_EQ(root->RenameWithoutReplacing("Mask.bin", "Object.bin"), kOk);
  EXPECT_EQ(disk.EntryNames(disk.Root()),
            (std::vector<std::string>{"MASK.DAT", "Object.bin", "sub"}));
  EXPECT_EQ(disk.ReadFile(At("Object.bin")), "legacy");
}

TEST_P(DirectoryContractTest, RenameWithoutReplacingFindsTheSourceAndRespellsIt) {
  Make({"mask.bin=records"});
  const std::unique_ptr<Directory> root = HoldRoot();
  // Found in another letter case, it takes the new name as spelled.
  ASSERT_EQ(root->RenameWithoutReplacing("Mask.bin", "Mask.dat"), kOk);
  EXPECT_EQ(disk.EntryNames(disk.Root()), std::vector<std::string>{"Mask.dat"});
  // Its own name in another spelling is no other entry: the file stays
  // whole (respelled where the system respells it; Wine keeps the name).
  ASSERT_EQ(root->RenameWithoutReplacing("Mask.dat", "MASK.DAT"), kOk);
  const std::vector<std::string> names = disk.EntryNames(disk.Root());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(EqualsIgnoringAsciiCase(names[0], "MASK.DAT")) << names[0];
  EXPECT_EQ(disk.ReadFile(At(names[0])), "records");
}

}  // namespace
}  // namespace o2t
