// Tests of reading and writing table files, case by case.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/InOutError.h"
#include "platform/memory/FaultInjectingFileSystem.h"
#include "platform/memory/MemoryFileSystem.h"
#include "table/TableFile.h"

namespace o2t {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The directory part has to match what SetUp adds. SaveFailuresLeaveTheFileUnchanged also counts
// its levels in a snapshot.
constexpr const char* kPath = "C:\\Base\\DBF\\t.dat";

// The extent of a table, row by row.
Rows Extent(const TCellTable& t) {
  // Rows are indexed by row first, while GetCell takes the column first, hence the swapped indexes
  // below. Each cell becomes a string of its own, so the result stays valid when the table changes
  // later.
  Rows rows(static_cast<std::size_t>(t.RowCount()));
  for (std::int32_t r = 0; r < t.RowCount(); ++r) {
    for (std::int32_t c = 0; c < t.ColCount(); ++c) {
      rows[static_cast<std::size_t>(r)].emplace_back(t.GetCell(c, r));
    }
  }
  return rows;
}

class TableFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs.AddDirectory("C:\\Base\\DBF"); }

  // The save goes to the path just loaded, so it replaces the very file the table's cells came
  // from. The caller owns the table and can check its cells after that replacement.
  std::string RoundTrip(std::string_view bytes, TCellTable& table) {
    fs.AddFile(kPath, bytes);
    LoadTableFile(fs, kPath, table);
    SaveTableFile(fs, kPath, table);
    return *fs.ReadFile(kPath);
  }

  MemoryFileSystem fs;
};

TEST_F(TableFileTest, FileFormCases) {
  const std::string longCell(100000, 'x');
  struct Case {
    const char* name;
    std::string input;
    Rows cells;
    std::string saved;
  };
  // In "ragged lines" the third line has five cells, so the other rows are padded to five and
  // saved with four tabs each. Ctrl-Z within a line drops the rest of that line, tabs included, so
  // "cd\tef" adds no second column. Literals are split after \x1A because a following letter such
  // as "c" would be read as another hex digit. The text with a zero byte needs an explicit length,
  // 5 bytes in and 7 out.
  const Case cases[] = {
      {"empty file", "", {{""}}, "\r\n"},
      {"only a line end", "\r\n", {{""}}, "\r\n"},
      {"no final line end", "A\tB", {{"A", "B"}}, "A\tB\r\n"},
      {"ends in an empty line", "A\r\n\r\n", {{"A"}, {""}}, "A\r\n\r\n"},
      {"bare line feeds", "A\nB\n", {{"A"}, {"B"}}, "A\r\nB\r\n"},
      {"carriage return inside a line", "A\rB\r\n", {{"AB"}}, "AB\r\n"},
      {"carriage returns everywhere", "\rA\r\r\tB\r\r\n", {{"A", "B"}}, "A\tB\r\n"},
      {"ragged lines",
       "a\tb\tc\r\nd\r\ne\tf\tg\th\ti\r\n",
       {{"a", "b", "c", "", ""}, {"d", "", "", "", ""}, {"e", "f", "g", "h", "i"}},
       "a\tb\tc\t\t\r\nd\t\t\t\t\r\ne\tf\tg\th\ti\r\n"},
      {"empty cells at both ends", "\tA\t\t", {{"", "A", "", ""}}, "\tA\t\t\r\n"},
      {"spaces are text", " A \t ", {{" A ", " "}}, " A \t \r\n"},
      {"a long line", longCell, {{longCell}}, longCell + "\r\n"},
      {"byte zero is text",
       std::string("a\0b\tc", 5),
       {{std::string("a\0b", 3), "c"}},
       std::string("a\0b\tc\r\n", 7)},
      {"Windows-1251 text",
       "\xCD\xEE\xEC\xE5\xF0\t\xB9\r\n",
       {{"\xCD\xEE\xEC\xE5\xF0", "\xB9"}},
       "\xCD\xEE\xEC\xE5\xF0\t\xB9\r\n"},
      {"Ctrl-Z at the start of line 3",
       "a\r\nb\r\nc\r\n\x1A"
       "d\r\ne\r\n",
       {{"a"}, {"b"}, {"c"}},
       "a\r\nb\r\nc\r\n"},
      {"Ctrl-Z as the first byte",
       "\x1A"
       "abc",
       {{""}},
       "\r\n"},
      // Inside a line it ends the line's text; reading goes on with the next line.
      {"Ctrl-Z inside a line",
       "ab\x1A"
       "cd\tef\r\ngh\r\n",
       {{"ab"}, {"gh"}},
       "ab\r\ngh\r\n"},
  };
  // Each file read, and mapped as the POSIX backend does.
  for (const auto mapping :
       {MemoryFileSystem::Mapping::kNone, MemoryFileSystem::Mapping::kSurvivesReplacement}) {
    fs.SetMapping(mapping);
    for (const Case& c : cases) {
      // A new table for each case: a load keeps old text in cells the file does not reach, so a
      // reused table would show the previous case's text in the padding.
      TCellTable table;
      EXPECT_EQ(RoundTrip(c.input, table), c.saved) << c.name;
      // Compared after the save, so the cells must still show their text once their file has been
      // replaced.
      EXPECT_EQ(Extent(table), c.cells) << c.name;
      EXPECT_EQ(table.FixedCols(), 0);
      EXPECT_EQ(table.FixedRows(), 0);
    }
  }
}

TEST_F(TableFileTest, MoreLinesThanAMillion) {
  std::string bytes;
  for (int i = 0; i < 1100000; ++i) bytes += "x\n";
  TCellTable table;
  fs.AddFile(kPath, bytes);
  LoadTableFile(fs, kPath, table);
  EXPECT_EQ(table.RowCount(), 1100000);
  // The last of 1,100,000 rows has index 1,099,999; the final line feed opens no further row.
  EXPECT_EQ(table.GetCell(0, 1099999), "x");
}

TEST_F(TableFileTest, SavedBytesOfTheExampleTable) {
  TCellTable t;
  t.SetColCount(3);
  t.SetRowCount(2);
  t.SetCell(0, 0, "K");
  t.SetCell(1, 0, "L");
  t.SetCell(2, 0, "M");
  t.SetCell(0, 1, "N");
  // A cell set outside the 3 by 2 extent must neither widen the table nor reach the file. The
  // second saved row is "N" and two tabs for its empty cells.
  t.SetCell(5, 5, "beyond the extent");
  SaveTableFile(fs, kPath, t);
  EXPECT_EQ(*fs.ReadFile(kPath), "K\tL\tM\r\nN\t\t\r\n");
}

TEST_F(TableFileTest, LoadLeavesTheCurrentCellAtTheLastCellRead) {
  TCellTable t;
  fs.AddFile(kPath, "a\tb\tc\r\nd\te\r\n");
  LoadTableFile(fs, kPath, t);
  EXPECT_EQ(t.ColCount(), 3);
  EXPECT_EQ(t.RowCount(), 2);
  // The last cell read is "e", column 1 of row 1, although the first line makes the table three
  // columns wide.
  EXPECT_EQ(t.Col(), 1);
  EXPECT_EQ(t.Row(), 1);
}

TEST_F(TableFileTest, LoadWritesOnlyTheCellsTheFileHolds) {
  TCellTable t;
  t.SetColCount(4);
  t.SetRowCount(4);
  t.SetFixedCols(1);
  t.SetFixedRows(2);
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) t.SetCell(c, r, "old");
  }
  fs.AddFile(kPath, "a\tb\r\nc\r\n");
  LoadTableFile(fs, kPath, t);
  // The lines have two cells and one, so the extent shrinks from 4 by 4 to 2 by 2. The second line
  // stops after "c", which leaves "old" in column 1 of row 1.
  EXPECT_EQ(Extent(t), (Rows{{"a", "b"}, {"c", "old"}}));
  EXPECT_EQ(t.FixedCols(), 0);
  EXPECT_EQ(t.FixedRows(), 0);
  // Shrinking the extent does not blank the cells outside it; they can still be read.
  EXPECT_EQ(t.GetCell(3, 3), "old");
}

// Loading into a table that already holds text: the file's cells replace
// the old ones, every cell the file does not reach keeps its text, and the
// old text may be dropped while the file is still being read.
TEST_F(TableFileTest, LoadIntoATableThatHoldsText) {
  struct Cell {
    std::int32_t column;
    std::int32_t row;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Cell> before;       // in the table loaded into
    std::vector<Cell> otherBefore;  // in another table of the same arena
    std::string input;
    Rows cells;
  };
  // In "old cells kept behind short lines" the extent becomes 2 by 2: Y at column 1, row 1 shows
  // because the second line ends before it, while X and Z lie outside. In the last case the empty
  // first line still holds one empty cell, which blanks X, and the three tabs of the second line
  // make four empty cells, the last of which blanks Y.
  const Case cases[] = {
      {"an old cell blanked by the first cell",
       {{0, 0, "X"}},
       {},
       "\tB\tC\r\nD\r\n",
       {{"", "B", "C"}, {"D", "", ""}}},
      {"the only old cell blanked late",
       {{1, 1, "X"}},
       {},
       "a\tb\r\nc\t\r\nd\r\n",
       {{"a", "b"}, {"c", ""}, {"d", ""}}},
      {"old cells blanked while another table holds text",
       {{0, 0, "X"}, {0, 1, "Y"}},
       {{0, 0, "other"}},
       "\t\r\n\r\n",
       {{"", ""}, {"", ""}}},
      {"old cells kept behind short lines",
       {{2, 0, "X"}, {1, 1, "Y"}, {0, 2, "Z"}},
       {},
       "a\tb\r\nc",
       {{"a", "b"}, {"c", "Y"}}},
      {"a ragged file over old cells",
       {{0, 0, "X"}, {3, 1, "Y"}},
       {{2, 2, "other"}},
       "\r\n\t\t\t\r\na\tb\tc\td\te\r\n",
       {{"", "", "", "", ""}, {"", "", "", "", ""}, {"a", "b", "c", "d", "e"}}},
  };
  for (const Case& c : cases) {
    // A new arena for each case, so that the live count at the end covers just these two tables.
    auto arena = std::make_shared<CellArena>();
    TCellTable table(arena);
    TCellTable other(arena);
    for (const Cell& cell : c.before) table.SetCell(cell.column, cell.row, cell.text);
    for (const Cell& cell : c.otherBefore) other.SetCell(cell.column, cell.row, cell.text);
    fs.AddFile(kPath, c.input);
    LoadTableFile(fs, kPath, table);
    EXPECT_EQ(Extent(table), c.cells) << c.name;
    for (const Cell& cell : c.otherBefore) {
      EXPECT_EQ(other.GetCell(cell.column, cell.row), cell.text) << c.name;
    }
    // Every cell is counted once: with both tables blank the arena holds none.
    table.ClearAllCells();
    // Some old cells lie outside the extent, such as X and Z of the fourth case, so a count of
    // zero also needs ClearAllCells to reach past the extent.
    other.ClearAllCells();
    EXPECT_EQ(arena->LiveCells(), 0u) << c.name;
  }
}

TEST_F(TableFileTest, OpenFailuresRaiseTheirCodeAndTouchNothing) {
  fs.AddFile("C:\\Base\\DBF\\held.dat", "x");
  fs.SetHolder("C:\\Base\\DBF\\held.dat", MemoryFileSystem::Holder::kExclusive);
  fs.AddDirectory("C:\\Base\\DBF\\dir.dat");
  struct Case {
    const char* path;
    ErrorCode code;
    const char* message;
  };
  // Codes 2, 3 and 5 have a message of their own; 32 shows the general form with the number in it.
  const Case cases[] = {
      {"C:\\Base\\DBF\\missing.dat", 2, "File not found"},
      {"C:\\Base\\NoSuchDir\\t.dat", 3, "Invalid filename"},
      {"C:\\Base\\DBF\\held.dat", 32, "I/O error 32"},
      {"C:\\Base\\DBF\\dir.dat", 5, "File access denied"},
  };
  for (const Case& c : cases) {
    TCellTable t;
    // The width and the text are set so that a load that resets the table before opening the file
    // would be noticed.
    t.SetColCount(3);
    t.SetCell(2, 0, "kept");
    try {
      LoadTableFile(fs, c.path, t);
      ADD_FAILURE() << c.path;
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Code(), c.code) << c.path;
      // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(t.ColCount(), 3);
    EXPECT_EQ(t.GetCell(2, 0), "kept");
  }
  EXPECT_FALSE(fs.Exists("C:\\Base\\DBF\\missing.dat"));
}

TEST_F(TableFileTest, ReadFailureKeepsTheCompleteLinesAndTheSpareRow) {
  // A file larger than one read, so that the second read can fail.
  std::string bytes;
  // 200,000 lines of 11 bytes make 2.2 million bytes.
  for (int i = 0; i < 200000; ++i) bytes += "cell\tcell\r\n";
  fs.AddFile(kPath, bytes);
  FaultInjectingFileSystem faults(fs);
  // FailAt takes an absolute operation number: the current count is the open, one more the first
  // read, two more the second.
  faults.FailAt(faults.OperationCount() + 2, kGeneralFailure);  // open, first read, second read
  TCellTable t;
  try {
    LoadTableFile(faults, kPath, t);
    ADD_FAILURE();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Code(), kGeneralFailure);
  }
  // Stops the test here if it fails, because the checks below index the row before the last.
  ASSERT_GT(t.RowCount(), 1);
  EXPECT_EQ(t.Row(), t.RowCount() - 1);  // the spare row after the last line read
  EXPECT_EQ(t.GetCell(1, t.RowCount() - 2), "cell");
  EXPECT_EQ(t.GetCell(0, t.RowCount() - 1), "");
}

TEST_F(TableFileTest, SaveFailuresLeaveTheFileUnchanged) {
  const std::string original = "old\tcontent\r\n";
  TCellTable t;
  t.SetCell(0, 0, "new");

  fs.AddFile(kPath, original);
  fs.SetReadOnly(kPath, true);
  try {
    SaveTableFile(fs, kPath, t);
    ADD_FAILURE();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Code(), kAccessDenied);
    EXPECT_STREQ(e.what(), "File access denied");
  }
  // ReadFile gives an optional, so this fails for a missing file as well as for changed content.
  EXPECT_EQ(fs.ReadFile(kPath), original);
  fs.SetReadOnly(kPath, false);

  // The original is 13 bytes, so the limit is 15. The new text "new\r\n" is 5 bytes and would fit
  // in place of the old, but not beside it (18 bytes). The disk is full while the original still
  // exists, which is why it can survive.
  fs.SetCapacity(original.size() + 2);
  try {
    SaveTableFile(fs, kPath, t);
    ADD_FAILURE();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Code(), kDiskFull);
    EXPECT_STREQ(e.what(), "I/O error 112");
  }
  EXPECT_EQ(fs.ReadFile(kPath), original);
  // Lifts the limit, so that the next failure comes from the missing directory.
  fs.SetCapacity(std::nullopt);

  EXPECT_THROW(SaveTableFile(fs, "C:\\Base\\NoSuchDir\\t.dat", t), EInOutError);
  EXPECT_EQ(fs.TakeSnapshot().size(), 4u);  // C:\, Base, DBF, t.dat: no temporary file
}

TEST_F(TableFileTest, FailureAtAnyOperationOfASaveLeavesTheOriginal) {
  const std::string original = "a\tb\r\n";
  TCellTable t;
  t.SetCell(0, 0, "converted");
  fs.AddFile(kPath, original);
  const auto before = fs.TakeSnapshot();
  FaultInjectingFileSystem faults(fs);
  const std::uint64_t start = faults.OperationCount();
  // A save without faults, run to learn how many operations it takes; the loop then fails each of
  // them in turn.
  SaveTableFile(faults, kPath, t);
  const std::uint64_t operations = faults.OperationCount() - start;
  ASSERT_GE(operations, 3u);
  for (std::uint64_t i = 0; i < operations; ++i) {
    for (const ErrorCode code : {kAccessDenied, kDiskFull, kSharingViolation}) {
      // The counting save has replaced the content, so the original is put back. Doing it before
      // each attempt also keeps one failed case from spoiling the next.
      fs.AddFile(kPath, original);
      // The operation count keeps growing across attempts, so the target is worked out anew each
      // time.
      faults.FailAt(faults.OperationCount() + i, code);
      EXPECT_THROW(SaveTableFile(faults, kPath, t), EInOutError) << i;
      // Comparing whole snapshots also catches a leftover temporary file, which would be an
      // additional entry.
      EXPECT_EQ(fs.TakeSnapshot(), before) << "operation " << i << " code " << code;
    }
  }
}

TEST_F(TableFileTest, LoadedCellsSurviveTheNextLoadIntoAnotherTable) {
  auto arena = std::make_shared<CellArena>();
  TCellTable source(arena);
  TCellTable target(arena);
  fs.AddFile(kPath, "h1\th2\r\nv1\tv2\r\n");
  LoadTableFile(fs, kPath, source);
  target.SetRowCount(source.RowCount());
  // Column 1 of the source becomes column 3 of the target. Both tables share an arena, and the
  // target's text must outlast the source's clearing and its next load.
  target.AssignColumn(3, source, 1);
  source.ClearColumn(0);
  source.ClearColumn(1);
  fs.AddFile(kPath, "other\r\n");
  LoadTableFile(fs, kPath, source);
  EXPECT_EQ(target.GetCell(3, 0), "h2");
  EXPECT_EQ(target.GetCell(3, 1), "v2");
  EXPECT_EQ(source.GetCell(0, 0), "other");
}

TEST_F(TableFileTest, CellsOfAMappedFileKeepTheirTextWhenTheFileIsWrittenOver) {
  fs.SetMapping(MemoryFileSystem::Mapping::kWrittenOverInPlace);
  fs.AddFile(kPath, "h1\th2\r\nv1\tv2\r\n");
  auto arena = std::make_shared<CellArena>();
  TCellTable source(arena);
  TCellTable target(arena);
  LoadTableFile(fs, kPath, source);
  target.SetRowCount(source.RowCount());
  // The target now shows text that came from the mapped file, so saving it to the same path would
  // overwrite bytes still in use.
  target.AssignColumn(0, source, 1);
  // Written over while the cells still show the file's bytes: a fault that
  // the file system in memory reports.
  EXPECT_THROW(SaveTableFile(fs, kPath, target), std::logic_error);

  // This must come before the save. It is called for the source alone, yet the target, which
  // shares its arena and took its column from it, can then be saved and keeps its text too.
  KeepCellsThroughReplacement(source);
  SaveTableFile(fs, kPath, target);
  EXPECT_EQ(*fs.ReadFile(kPath), "h2\r\nv2\r\n");
  EXPECT_EQ(Extent(source), (Rows{{"h1", "h2"}, {"v1", "v2"}}));
  EXPECT_EQ(Extent(target), (Rows{{"h2"}, {"v2"}}));
}

}  // namespace
}  // namespace o2t
