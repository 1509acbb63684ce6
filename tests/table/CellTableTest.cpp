// Tests of the table of text cells.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "table/CellTable.h"
#include "table/Errors.h"

namespace o2t {
namespace {

// Drives a table through its public calls and checks cell text, counts, current cell and error
// text after the steps. Texts are stored apart from the extent, which is the column and row
// counts, while the current cell and the fixed counts are held inside it. Tables built on one
// arena share its storage, so the later tests check that writing or clearing in one leaves the
// other's text alone. Pairing column and row in one value lets a single comparison catch a move in
// either.
struct Cursor {
  std::int32_t col, row;
  bool operator==(const Cursor&) const = default;
};
Cursor CursorOf(const TCellTable& t) { return {t.Col(), t.Row()}; }

TEST(CellTable, NewTableIsOneByOneAndEmpty) {
  TCellTable t;
  EXPECT_EQ(t.ColCount(), 1);
  EXPECT_EQ(t.RowCount(), 1);
  EXPECT_EQ(t.FixedCols(), 0);
  EXPECT_EQ(t.FixedRows(), 0);
  EXPECT_EQ(CursorOf(t), (Cursor{0, 0}));
  EXPECT_EQ(t.GetCell(0, 0), "");
  // A read past the 1 by 1 extent gives an empty text, not an error.
  EXPECT_EQ(t.GetCell(7, 3), "");
}

TEST(CellTable, CountsBelowOneBecomeOne) {
  for (const std::int32_t value : {0, -5}) {
    TCellTable t;
    t.SetColCount(4);
    t.SetColCount(value);
    EXPECT_EQ(t.ColCount(), 1) << value;
    t.SetRowCount(value);
    EXPECT_EQ(t.RowCount(), 1) << value;
  }
  TCellTable t;
  // Taking the last row away asks for 0 rows and still leaves one.
  t.SetRowCount(t.RowCount() - 1);
  EXPECT_EQ(t.RowCount(), 1);
}

TEST(CellTable, CellsOutsideTheExtentStayStored) {
  TCellTable t;
  t.SetCell(10, 3, "x");
  EXPECT_EQ(t.ColCount(), 1);
  EXPECT_EQ(t.RowCount(), 1);
  EXPECT_EQ(t.GetCell(10, 3), "x");
  t.SetColCount(11);
  t.SetRowCount(4);
  EXPECT_EQ(t.GetCell(10, 3), "x");

  TCellTable five;
  five.SetColCount(5);
  five.SetCell(4, 0, "kept");
  // Shrinking changes the count but must not drop the text in column 4, which shows again once the
  // count is back at 5.
  five.SetColCount(1);
  five.SetColCount(5);
  EXPECT_EQ(five.GetCell(4, 0), "kept");
}

TEST(CellTable, ShrinkingMovesTheCurrentCellIntoTheExtent) {
  TCellTable t;
  t.SetColCount(5);
  t.SetRowCount(10);
  t.SetCol(4);
  t.SetRow(9);
  // Row 9 is pulled to the last row left, 5 - 1 = 4; column 4 still fits and stays.
  t.SetRowCount(5);
  EXPECT_EQ(CursorOf(t), (Cursor{4, 4}));
  t.SetColCount(2);
  EXPECT_EQ(CursorOf(t), (Cursor{1, 4}));
}

TEST(CellTable, CurrentCellMovesOnlyInsideTheExtent) {
  TCellTable t;
  t.SetColCount(3);
  t.SetRowCount(2);
  // The inner handler checks the text and throws again, because EXPECT_THROW has to see the
  // exception leave the block.
  EXPECT_THROW(
      {
        try {
          t.SetCol(3);
        } catch (const EInvalidGridOperation& e) {
          EXPECT_STREQ(e.what(), "Grid index out of range");
          throw;
        }
      },
      EInvalidGridOperation);
  EXPECT_THROW(t.SetCol(-1), EInvalidGridOperation);
  EXPECT_THROW(t.SetRow(2), EInvalidGridOperation);
  EXPECT_EQ(CursorOf(t), (Cursor{0, 0}));
  t.SetCol(2);
  t.SetRow(1);
  EXPECT_EQ(CursorOf(t), (Cursor{2, 1}));
  t.SetCol(2);  // the current column is never refused
}

TEST(CellTable, FixedCounts) {
  TCellTable t;
  t.SetColCount(5);
  t.SetRowCount(5);
  t.SetCol(3);
  t.SetFixedCols(0);  // unchanged: the current cell stays
  EXPECT_EQ(CursorOf(t), (Cursor{3, 0}));

  struct Case {
    bool cols;
    std::int32_t value;
    const char* message;
  };
  // With 5 columns and 5 rows a fixed count of 5 is already too large, since at least one must
  // stay free.
  const Case refusals[] = {
      {true, -1, "Grid index out of range"},
      {true, 5, "Fixed column count must be less than column count"},
      {false, -1, "Grid index out of range"},
      {false, 5, "Fixed row count must be less than row count"},
  };
  for (const Case& c : refusals) {
    try {
      c.cols ? t.SetFixedCols(c.value) : t.SetFixedRows(c.value);
      ADD_FAILURE() << c.value;
    } catch (const EInvalidGridOperation& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(t.FixedCols(), 0);
    EXPECT_EQ(t.FixedRows(), 0);
    EXPECT_EQ(CursorOf(t), (Cursor{3, 0}));
  }

  // A changed fixed count sends the current cell to the first free cell: column 3 goes back to 0
  // here, and then to 2 once two columns are fixed.
  t.SetFixedRows(1);
  EXPECT_EQ(CursorOf(t), (Cursor{0, 1}));
  t.SetFixedCols(2);
  EXPECT_EQ(CursorOf(t), (Cursor{2, 1}));
  t.SetCol(4);
  // Two columns allow at most one fixed, so the count drops from 2 to 1 and the current column
  // from 4 to 1, the one free column.
  t.SetColCount(2);  // onto the fixed columns: they are lowered first
  EXPECT_EQ(t.FixedCols(), 1);
  EXPECT_EQ(t.ColCount(), 2);
  EXPECT_EQ(CursorOf(t), (Cursor{1, 1}));
}

TEST(CellTable, NegativeIndexesAreListErrors) {
  TCellTable t;
  // One index is -1 in each call, so the same message fits them all; the last call has the bad
  // index on the source side.
  const std::function<void()> calls[] = {
      [&] { (void)t.GetCell(-1, 0); },   [&] { (void)t.GetCell(0, -1); },
      [&] { t.SetCell(-1, 0, "x"); },    [&] { t.ClearColumn(-1); },
      [&] { t.AssignColumn(-1, t, 0); }, [&] { t.AssignColumn(0, t, -1); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE();
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
    }
  }
  EXPECT_THROW((void)t.GetCell(TCellTable::kMaxColumnIndex + 1, 0), EListError);
}

TEST(CellTable, ClearColumnBlanksTheRowsOfTheExtentOnly) {
  TCellTable t;
  t.SetColCount(5);
  t.SetRowCount(3);
  // Six rows are filled under an extent of three, so rows 3 to 5 show whether clearing stops at
  // the row count. Column 20 lies past the five columns and is still cleared.
  for (int r = 0; r < 6; ++r) {
    t.SetCell(2, r, "c" + std::to_string(r));
    t.SetCell(20, r, "far" + std::to_string(r));
  }
  t.ClearColumn(2);
  t.ClearColumn(20);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(t.GetCell(2, r), "");
    EXPECT_EQ(t.GetCell(20, r), "");
  }
  EXPECT_EQ(t.GetCell(2, 5), "c5");
  EXPECT_EQ(t.GetCell(20, 3), "far3");
  // 12 texts were stored and 2 columns of 3 rows blanked, which leaves 6.
  EXPECT_EQ(t.StoredCellCount(), 6u);
}

TEST(CellTable, FilledCellCountCountsTheNonEmptyCellsOfTheRows) {
  TCellTable t;
  t.SetRowCount(2);  // the extent plays no part
  // Rows 0, 3 and 6 get an empty text and the other five a value. Emptying row 4 and filling row 6
  // below leaves 1, 2, 5, 6 and 7.
  for (int r = 0; r < 8; ++r) t.SetCell(3, r, r % 3 == 0 ? "" : "v" + std::to_string(r));
  t.SetCell(3, 4, "");                    // emptied again
  t.SetCell(3, 6, std::string("\0", 1));  // a stored text of one byte
  struct Case {
    std::int32_t column, first, end;
    std::size_t expected;
  };
  // The end row is not counted: 1 to 5 looks at rows 1 to 4, where 3 and 4 are empty.
  const Case cases[] = {
      {3, 0, 8, 5},    // rows 1, 2, 5, 6, 7
      {3, 1, 5, 2},    // rows 1, 2
      {3, 5, 100, 3},  // past the stored rows
      {3, 6, 6, 0},    // no rows
      {3, 7, 2, 0},    // an end before the start
      {0, 0, 8, 0},    // a column never stored
      {40, 0, 8, 0},   // a column beyond the stored ones
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.FilledCellCount(c.column, c.first, c.end), c.expected)
        << c.column << " " << c.first << "-" << c.end;
  }
  EXPECT_THROW((void)t.FilledCellCount(-1, 0, 1), EListError);
  EXPECT_THROW((void)t.FilledCellCount(0, -1, 1), EListError);
}

TEST(CellTable, AssignColumnCopiesTheCommonRows) {
  struct Case {
    std::int32_t sourceRows, targetRows;
    std::vector<std::string> expected;  // target column after the copy
  };
  // The smaller row count limits the copy: 5 source rows into 3 target rows replace rows 0 to 2,
  // and rows 3 and 4 keep their "t" texts.
  const Case cases[] = {
      {5, 3, {"s0", "", "s2", "t3", "t4"}},
      {2, 4, {"s0", "", "t2", "t3", "t4"}},
      {3, 3, {"s0", "", "s2", "t3", "t4"}},
  };
  // The result must be the same whether the tables share an arena or have one each.
  for (const bool sharedArena : {false, true}) {
    for (const Case& c : cases) {
      auto arena = std::make_shared<CellArena>();
      TCellTable source(arena);
      TCellTable target(sharedArena ? arena : std::make_shared<CellArena>());
      source.SetRowCount(c.sourceRows);
      target.SetRowCount(c.targetRows);
      for (int r = 0; r < 5; ++r) {
        // Row 1 is never stored in the source, so the copy has to blank "t1" rather than skip the
        // row.
        if (r != 1) source.SetCell(1, r, "s" + std::to_string(r));
        target.SetCell(4, r, "t" + std::to_string(r));
      }
      target.AssignColumn(4, source, 1);
      for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(target.GetCell(4, r), c.expected[static_cast<std::size_t>(r)])
            << c.sourceRows << "x" << c.targetRows << " row " << r << " shared " << sharedArena;
      }
      // Filling column 4 does not widen the target.
      EXPECT_EQ(target.ColCount(), 1);
      EXPECT_EQ(source.GetCell(1, 3), "s3");
    }
  }
}

TEST(CellTable, SharedColumnsAreCopiedOnWrite) {
  auto arena = std::make_shared<CellArena>();
  TCellTable source(arena);
  TCellTable target(arena);
  source.SetRowCount(3);
  target.SetRowCount(3);
  for (int r = 0; r < 3; ++r) source.SetCell(0, r, "v" + std::to_string(r));
  target.AssignColumn(5, source, 0);
  // After the copy one side is written and the other cleared; neither change may show through in
  // the other column.
  target.SetCell(5, 0, "header");
  source.ClearColumn(0);
  EXPECT_EQ(target.GetCell(5, 0), "header");
  EXPECT_EQ(target.GetCell(5, 1), "v1");
  EXPECT_EQ(source.GetCell(0, 1), "");
  target.AssignColumn(6, target, 5);  // within one table
  EXPECT_EQ(target.GetCell(6, 2), "v2");
}

TEST(CellTable, ArenaIsReleasedWhenNoCellIsLeft) {
  auto arena = std::make_shared<CellArena>();
  {
    // The inner scope destroys both tables while the arena lives on, so that its count can be read
    // afterwards.
    TCellTable a(arena);
    TCellTable b(arena);
    a.SetCell(0, 0, "one");
    b.SetCell(3, 3, "two");
    EXPECT_EQ(arena->LiveCells(), 2u);
    a.ClearAllCells();
    // The other table still holds "two", so the blocks have to stay.
    EXPECT_GT(arena->BlockCount(), 0u);
    EXPECT_EQ(b.GetCell(3, 3), "two");
    // Storing an empty text frees the last live cell, and the blocks go with it.
    b.SetCell(3, 3, "");
    EXPECT_EQ(arena->LiveCells(), 0u);
    EXPECT_EQ(arena->BlockCount(), 0u);
    // The emptied arena must take texts again. The length is passed because the zero byte would
    // otherwise end the text after three bytes.
    a.SetCell(1, 1, std::string("\t\n\r\0z", 5));  // stored texts keep any byte
    EXPECT_EQ(a.GetCell(1, 1), std::string_view("\t\n\r\0z", 5));
  }
  // One table still held a text when the scope ended, so its destruction has to give that cell
  // back.
  EXPECT_EQ(arena->LiveCells(), 0u);
}

}  // namespace
}  // namespace o2t
