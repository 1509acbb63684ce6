// Parsing the bytes of a table file into a table, for LoadTableFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "table/CellTable.h"
#include "table/LineCount.h"
#include "table/SecondHalfParser.h"

namespace o2t {

// Fills a table from the bytes of a table file, mapped or read whole. The
// bytes are adopted by the table's arena and never written to: a cell
// becomes a handle to its bytes, which end at the separator that follows
// them. The rare line that must change to be read (a carriage return
// within it, or a Ctrl-Z ending its text early) has its cells stored in the
// arena instead.
//
// A table of `twoThreadsFrom` bytes or more has the plain lines of its
// second half parsed by a second thread (SecondHalfParser) while this one
// parses the first half; the table is the same as one thread makes.
class TableLoader {
 public:
  explicit TableLoader(TCellTable& table, std::size_t twoThreadsFrom = kTwoThreadLoad);
  ~TableLoader();
  TableLoader(const TableLoader&) = delete;
  TableLoader& operator=(const TableLoader&) = delete;

  // Maps or reads the file, closes it and fills the table from its bytes.
  // Returns the code of a failed read (the lines before it are in the
  // table), or 8 for a file larger than the arena holds (no line is).
  ErrorCode Load(std::unique_ptr<InputFile> in);
  // Parses `size` bytes at `data`, whose first byte has the handle `base`.
  // Returns true when a Ctrl-Z at the start of a line ended the data.
  bool Parse(const char* data, std::size_t size, CellHandle base);
  // Sets the counts and the current cell the way growing them line by line
  // would have left them. `spareRow` keeps the row added after the last line.
  void Finish(bool spareRow);

 private:
  // Takes a separator found by the scan; true when a Ctrl-Z at the start
  // of the next line ends the data.
  bool AtSeparator(const char* at);
  CellHandle HandleUpTo(const char* cellEnd) const {
    return cellEnd == cellStart_ ? kEmptyCell : base_ + static_cast<CellHandle>(cellStart_ - data_);
  }
  bool EndLine(const char* nextLine);
  const char* FinishLineSlowly(const char* from);
  void PutCell(CellHandle cell) {
    const auto c = static_cast<std::size_t>(column_);
    // The usual case: a column of the first line, with room for every line.
    if (c < fastColumns_) {
      direct_[c].cells[rows_] = cell;
      direct_[c].live += cell != kEmptyCell;
      return;
    }
    AddCellSlowly(cell);
  }
  void AddCellSlowly(CellHandle cell);
  void UpdateFastColumns();
  // The second half, parsed apart (TwoThreadLoad.cpp).
  // Where it starts, if it is to be parsed apart.
  void PlanSecondHalf(const TableLineFeeds& lineFeeds);
  // After the first line: starts the second thread, where it can.
  void StartSecondHalf();
  // At the start of the second half: takes the lines the second thread
  // parsed and goes on after them. True when a Ctrl-Z there ends the data.
  bool TakeSecondHalf();
  void Count(TCellTable::ColumnData& column, std::ptrdiff_t delta);

  TCellTable& table_;
  std::optional<CellArena::Hold> hold_;
  std::vector<TCellTable::ColumnData*> targets_;
  // Columns written in place, one cell per line.
  struct DirectColumn {
    TCellTable::ColumnData* column = nullptr;
    CellHandle* cells = nullptr;
    std::size_t live = 0;
  };
  std::vector<DirectColumn> direct_;
  // The leading columns that PutCell may write in place on this line.
  std::size_t fastColumns_ = 0;
  // Where the scan puts the offsets of the separators it finds.
  std::unique_ptr<std::uint32_t[]> separators_;
  const char* data_ = nullptr;
  const char* end_ = nullptr;
  const char* cellStart_ = nullptr;
  CellHandle base_ = kEmptyCell;
  std::size_t expectedRows_ = 0;
  // Handles that new columns may still take: in place, and in all.
  std::uint64_t directHandlesLeft_ = 0;
  std::uint64_t handlesLeft_ = 0;
  std::ptrdiff_t live_ = 0;
  std::int32_t column_ = 0;
  std::int32_t rows_ = 0;
  std::int32_t maxCells_ = 0;
  std::int32_t lastCells_ = 0;

  // The second half, parsed apart: to start after the first line (until
  // then the in-place columns have only their first row written), then
  // running in `secondHalf_` until taken. Its first line is at `splitAt_`.
  std::size_t twoThreadsFrom_;
  bool secondHalfToStart_ = false;
  const char* splitAt_ = nullptr;
  std::size_t splitRow_ = 0;
  std::optional<SecondHalfParser> secondHalf_;
};

}  // namespace o2t
