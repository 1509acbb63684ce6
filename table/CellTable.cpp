// The table of text cells that the conversion works on.
#include "table/CellTable.h"

#include <algorithm>

#include "table/Errors.h"

namespace o2t {

namespace {

void CheckColumn(std::int32_t index) {
  if (index < 0 || index > TCellTable::kMaxColumnIndex) throw EListError(index);
}

void CheckRow(std::int32_t index) {
  // The largest row is INT32_MAX - 1, so a 32-bit row count can still cover it.
  if (index < 0 || index > TCellTable::kMaxRowIndex) throw EListError(index);
}

constexpr const char* kFixedColsTooLarge = "Fixed column count must be less than column count";
constexpr const char* kFixedRowsTooLarge = "Fixed row count must be less than row count";

}  // namespace

TCellTable::TCellTable() : TCellTable(std::make_shared<CellArena>()) {}

// The arena must not be null: the destructor uses it even for a table without cells.
TCellTable::TCellTable(std::shared_ptr<CellArena> arena) : arena_(std::move(arena)) {}

TCellTable::~TCellTable() { arena_->AddLive(-static_cast<std::ptrdiff_t>(liveCells_)); }

// Changes the table's count and the arena's by the same amount. If they drifted apart, the arena
// could free blocks that cells still refer to, or keep them for good.
void TCellTable::AddLive(std::ptrdiff_t delta) {
  if (delta == 0) return;
  liveCells_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(liveCells_) + delta);
  arena_->AddLive(delta);
}

// ---- Counts and the current cell ----

void TCellTable::SetCount(std::int32_t& count, std::int32_t& fixed, std::int32_t value,
                          const char* fixedTooLarge) {
  if (value == count) return;
  if (value < 1) value = 1;
  // A count that reaches the fixed count pulls that down first: going from 5 columns with 2 fixed
  // to 2 columns leaves 1 fixed. SetFixed cannot throw here, as value - 1 is at least 0 and below
  // the old count.
  if (value <= fixed) SetFixed(fixed, count, value - 1, fixedTooLarge);
  count = value;
  // count refers to a field of grid_, so these checks already see the new value.
  if (grid_.col >= grid_.colCount) grid_.col = grid_.colCount - 1;
  if (grid_.row >= grid_.rowCount) grid_.row = grid_.rowCount - 1;
}

void TCellTable::SetFixed(std::int32_t& fixed, std::int32_t count, std::int32_t value,
                          const char* fixedTooLarge) {
  if (value == fixed) return;
  if (value < 0) throw EInvalidGridOperation("Grid index out of range");
  if (value >= count) throw EInvalidGridOperation(fixedTooLarge);
  fixed = value;
  // Both coordinates move, even when only one of the fixed counts changed. An unchanged value
  // returns earlier and leaves the current cell where it was.
  grid_.col = grid_.fixedCols;
  grid_.row = grid_.fixedRows;
}

void TCellTable::SetColCount(std::int32_t value) {
  SetCount(grid_.colCount, grid_.fixedCols, value, kFixedColsTooLarge);
}

void TCellTable::SetRowCount(std::int32_t value) {
  SetCount(grid_.rowCount, grid_.fixedRows, value, kFixedRowsTooLarge);
}

void TCellTable::SetFixedCols(std::int32_t value) {
  SetFixed(grid_.fixedCols, grid_.colCount, value, kFixedColsTooLarge);
}

void TCellTable::SetFixedRows(std::int32_t value) {
  SetFixed(grid_.fixedRows, grid_.rowCount, value, kFixedRowsTooLarge);
}

// Only the extent is checked, so the current cell may be set into the fixed columns.
void TCellTable::SetCol(std::int32_t value) {
  if (value == grid_.col) return;
  if (value < 0 || value >= grid_.colCount) throw EInvalidGridOperation("Grid index out of range");
  grid_.col = value;
}

void TCellTable::SetRow(std::int32_t value) {
  if (value == grid_.row) return;
  if (value < 0 || value >= grid_.rowCount) throw EInvalidGridOperation("Grid index out of range");
  grid_.row = value;
}

// ---- Cells ----

CellHandle TCellTable::HandleAt(std::int32_t column, std::int32_t row) const {
  const auto c = static_cast<std::size_t>(column);
  const auto r = static_cast<std::size_t>(row);
  // A column never written, a slot without data and a row past the stored end all read as empty,
  // so reading creates nothing.
  if (c >= columns_.size() || !columns_[c]) return kEmptyCell;
  const auto& cells = columns_[c]->cells;
  return r < cells.size() ? cells[r] : kEmptyCell;
}

TCellTable::ColumnData& TCellTable::MutableColumn(std::int32_t column) {
  const auto c = static_cast<std::size_t>(column);
  if (c >= columns_.size()) columns_.resize(c + 1);
  ColumnPtr& slot = columns_[c];
  if (!slot) {
    slot = std::make_shared<ColumnData>();
  } else if (slot.use_count() > 1) {
    // The copy brings its live count along and holds the same cells, so neither the table's nor
    // the arena's count changes.
    slot = std::make_shared<ColumnData>(*slot);  // copy on write
  }
  return *slot;
}

// The column must come from MutableColumn: writing to a shared one would change other holders'
// cells while counting them only for this table.
void TCellTable::Store(ColumnData& data, std::size_t row, CellHandle handle) {
  if (row >= data.cells.size()) {
    if (handle == kEmptyCell) return;
    data.cells.resize(row + 1, kEmptyCell);
  }
  CellHandle& cell = data.cells[row];
  // Filling an empty cell gives +1, blanking a filled one -1, and replacing text by text 0. The
  // bytes of replaced text stay in the arena until it resets.
  const std::ptrdiff_t delta = (handle != kEmptyCell) - (cell != kEmptyCell);
  cell = handle;
  data.live = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(data.live) + delta);
  AddLive(delta);
}

std::string_view TCellTable::GetCell(std::int32_t column, std::int32_t row) const {
  CheckColumn(column);
  CheckRow(row);
  return arena_->View(HandleAt(column, row));
}

std::size_t TCellTable::FilledCellCount(std::int32_t column, std::int32_t firstRow,
                                        std::int32_t endRow) const {
  CheckColumn(column);
  CheckRow(firstRow);
  const auto c = static_cast<std::size_t>(column);
  if (c >= columns_.size() || !columns_[c] || endRow <= firstRow) return 0;
  const auto& cells = columns_[c]->cells;
  const auto end = std::min(static_cast<std::size_t>(endRow), cells.size());
  // Bounding first by end keeps the range from reversing: with 10 stored rows, asking for rows 20
  // to 30 makes both 10 and counts nothing.
  const auto first = std::min(static_cast<std::size_t>(firstRow), end);
  // Only the empty text has the empty handle.
  return static_cast<std::size_t>(std::count_if(cells.begin() + static_cast<std::ptrdiff_t>(first),
                                                cells.begin() + static_cast<std::ptrdiff_t>(end),
                                                [](CellHandle h) { return h != kEmptyCell; }));
}

void TCellTable::SetCell(std::int32_t column, std::int32_t row, std::string_view text) {
  CheckColumn(column);
  CheckRow(row);
  // Blanking an empty cell stops here, before MutableColumn would create or unshare a column.
  if (text.empty() && HandleAt(column, row) == kEmptyCell) return;
  // The text is copied before the old cell is touched, so it may be a view of a cell in this
  // arena, and a failed allocation leaves the table unchanged.
  const CellHandle handle = arena_->Store(text);
  Store(MutableColumn(column), static_cast<std::size_t>(row), handle);
}

void TCellTable::ClearColumn(std::int32_t column) {
  CheckColumn(column);
  const auto c = static_cast<std::size_t>(column);
  if (c >= columns_.size() || !columns_[c]) return;
  const auto rows = static_cast<std::size_t>(grid_.rowCount);
  if (columns_[c]->cells.size() <= rows) {
    // The whole stored column lies within the rows to blank.
    AddLive(-static_cast<std::ptrdiff_t>(columns_[c]->live));
    // Only this table's reference is dropped; a table that shares the column keeps its cells.
    columns_[c].reset();
    return;
  }
  if (columns_[c]->live == 0) return;
  ColumnData& data = MutableColumn(column);
  // Rows at or beyond the row count keep their text, so they are blanked one by one up to there.
  for (std::size_t r = 0; r < rows; ++r) Store(data, r, kEmptyCell);  // rows < cells.size()
}

void TCellTable::AssignColumn(std::int32_t targetColumn, const TCellTable& source,
                              std::int32_t sourceColumn) {
  CheckColumn(targetColumn);
  CheckColumn(sourceColumn);
  // The smaller row count bounds the copy: from 100 rows into 50, rows 0 to 49 are assigned and
  // the target's later cells stay.
  const auto rows = static_cast<std::size_t>(std::min(source.grid_.rowCount, grid_.rowCount));
  const auto s = static_cast<std::size_t>(sourceColumn);
  const ColumnPtr* from =
      s < source.columns_.size() && source.columns_[s] ? &source.columns_[s] : nullptr;
  const auto t = static_cast<std::size_t>(targetColumn);
  const ColumnData* to = t < columns_.size() ? columns_[t].get() : nullptr;

  // Sharing the source column copies no cell when it lies within the rows
  // copied and the target holds nothing below them to keep.
  const bool shareable = arena_ == source.arena_ && from != nullptr && &source != this &&
                         (*from)->cells.size() <= rows &&
                         (to == nullptr || to->cells.size() <= rows);
  if (shareable) {
    // Subtracting first cannot empty the arena while the source has filled cells, because the
    // source's own cells are still counted there.
    if (to != nullptr) AddLive(-static_cast<std::ptrdiff_t>(to->live));
    if (t >= columns_.size()) columns_.resize(t + 1);
    columns_[t] = *from;
    AddLive(static_cast<std::ptrdiff_t>((*from)->live));
    return;
  }
  if (from == nullptr && (to == nullptr || to->live == 0)) return;  // empty onto empty
  // Beyond both stored columns every cell is empty already.
  const std::size_t stored =
      std::max(from != nullptr ? (*from)->cells.size() : 0, to != nullptr ? to->cells.size() : 0);
  // Going as far as the longer column also blanks old target cells: with 30 source rows stored, 80
  // in the target and 50 to copy, rows 30 to 49 become empty.
  const std::size_t limit = std::min(rows, stored);
  for (std::size_t r = 0; r < limit; ++r) {
    // Cells are looked up afresh each round, since MutableColumn may resize or replace columns,
    // and source may be this very table.
    const CellHandle h = source.HandleAt(sourceColumn, static_cast<std::int32_t>(r));
    if (h == kEmptyCell && HandleAt(targetColumn, static_cast<std::int32_t>(r)) == kEmptyCell) {
      continue;
    }
    // Handles mean something only within their own arena, so between two arenas the text itself is
    // copied.
    const CellHandle copy = arena_ == source.arena_ ? h : arena_->Store(source.arena_->View(h));
    Store(MutableColumn(targetColumn), r, copy);
  }
}

void TCellTable::ClearAllCells() {
  columns_.clear();
  // Columns shared with other tables live on there, and the arena frees its blocks only if no
  // other cell or Hold is counted.
  AddLive(-static_cast<std::ptrdiff_t>(liveCells_));
}

}  // namespace o2t
