// The table of text cells that the conversion works on.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "table/CellArena.h"

namespace o2t {

// A table of text cells addressed by column and row (both from 0). The
// counts only mark the extent: cells outside it stay stored, readable and
// writable, and come back when the counts grow again.
//
// Cells are 32-bit handles into a CellArena that several tables may share;
// copying a column between tables of one arena copies no bytes, and columns
// are shared copy-on-write.
class TCellTable {
 public:
  // The counts and the current cell: what a grid shows of a table besides
  // its cells.
  struct GridState {
    std::int32_t colCount = 1;
    std::int32_t rowCount = 1;
    std::int32_t fixedCols = 0;
    std::int32_t fixedRows = 0;
    std::int32_t col = 0;
    std::int32_t row = 0;
    bool operator==(const GridState&) const = default;
  };

  // Largest column index a cell may have. Rows go as far as the 32-bit
  // counts do: a table file may hold millions of lines.
  static constexpr std::int32_t kMaxColumnIndex = 1048559;
  static constexpr std::int32_t kMaxRowIndex = INT32_MAX - 1;

  TCellTable();
  explicit TCellTable(std::shared_ptr<CellArena> arena);
  ~TCellTable();
  TCellTable(const TCellTable&) = delete;
  TCellTable& operator=(const TCellTable&) = delete;

  const GridState& State() const { return grid_; }
  std::int32_t ColCount() const { return grid_.colCount; }
  std::int32_t RowCount() const { return grid_.rowCount; }
  std::int32_t FixedCols() const { return grid_.fixedCols; }
  std::int32_t FixedRows() const { return grid_.fixedRows; }
  std::int32_t Col() const { return grid_.col; }
  std::int32_t Row() const { return grid_.row; }

  void SetColCount(std::int32_t value);
  void SetRowCount(std::int32_t value);
  void SetFixedCols(std::int32_t value);
  void SetFixedRows(std::int32_t value);
  void SetCol(std::int32_t value);
  void SetRow(std::int32_t value);

  // The view stays valid until the next change of any table of the arena.
  std::string_view GetCell(std::int32_t column, std::int32_t row) const;
  void SetCell(std::int32_t column, std::int32_t row, std::string_view text);
  void ClearColumn(std::int32_t column);
  void AssignColumn(std::int32_t targetColumn, const TCellTable& source, std::int32_t sourceColumn);

  // Forgets every stored cell, inside the extent and beyond it; the counts
  // and the current cell stay.
  void ClearAllCells();
  // Number of non-empty cells stored, inside the extent or beyond it.
  std::size_t StoredCellCount() const { return liveCells_; }
  // Number of non-empty cells of `column` in the rows from `firstRow` up to
  // `endRow`, found from the handles without reading a cell's text.
  std::size_t FilledCellCount(std::int32_t column, std::int32_t firstRow,
                              std::int32_t endRow) const;

  const std::shared_ptr<CellArena>& Arena() const { return arena_; }

 private:
  friend class TableLoader;  // bulk loading of table files
  friend class TableWriter;  // bulk writing of table files

  struct ColumnData {
    std::vector<CellHandle, LargeAllocator<CellHandle>> cells;  // rows past the end are empty
    std::size_t live = 0;                                       // non-empty cells among them
  };
  using ColumnPtr = std::shared_ptr<ColumnData>;

  CellHandle HandleAt(std::int32_t column, std::int32_t row) const;
  // The column for writing, created or unshared as needed.
  ColumnData& MutableColumn(std::int32_t column);
  void Store(ColumnData& data, std::size_t row, CellHandle handle);
  void AddLive(std::ptrdiff_t delta);
  // Sets a count and narrows its fixed count below it; and sets a fixed
  // count, which moves the current cell to the first one not fixed.
  void SetCount(std::int32_t& count, std::int32_t& fixed, std::int32_t value,
                const char* fixedTooLarge);
  void SetFixed(std::int32_t& fixed, std::int32_t count, std::int32_t value,
                const char* fixedTooLarge);

  std::shared_ptr<CellArena> arena_;
  std::vector<ColumnPtr> columns_;
  std::size_t liveCells_ = 0;
  GridState grid_;
};

}  // namespace o2t
