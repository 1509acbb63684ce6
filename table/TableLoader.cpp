// Parsing the bytes of a table file into a table, for LoadTableFile.
#include "table/TableLoader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/InOutError.h"
#include "table/ByteScan.h"
#include "table/TableBytes.h"

namespace o2t {

namespace {

constexpr char kTab = '\t';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfData = '\x1A';
// Cell handles a load may add beyond those the file's bytes account for:
// a column holds a handle for every row up to its last cell, so a few wide
// lines far down a file of short ones could ask for far more memory than
// the file's size suggests.
constexpr std::uint64_t kSpareHandles = std::uint64_t{1} << 24;

}  // namespace

TableLoader::TableLoader(TCellTable& table, std::size_t twoThreadsFrom)
    : table_(table), twoThreadsFrom_(twoThreadsFrom) {}

TableLoader::~TableLoader() = default;

bool TableLoader::Parse(const char* data, std::size_t size, CellHandle base) {
  data_ = data;
  base_ = base;
  end_ = data + size;
  const TableLineFeeds lineFeeds = CountTableLineFeeds(data, size);
  expectedRows_ = lineFeeds.firstHalf + lineFeeds.secondHalf + 1;
  PlanSecondHalf(lineFeeds);
  // However the parse ends, the second thread has stopped when it does.
  struct StopSecondHalf {
    std::optional<SecondHalfParser>& parser;
    ~StopSecondHalf() { parser.reset(); }
  } stopSecondHalf{secondHalf_};
  // A rectangular file holds a separator per cell, so its columns need at
  // most two handles per byte; columns beyond that are filled cell by cell,
  // and the load fails as out of memory when they would need more than as
  // many again.
  directHandlesLeft_ = 2 * (std::uint64_t{size} + 1);
  handlesLeft_ = directHandlesLeft_ + kSpareHandles;
  UpdateFastColumns();
  if (separators_ == nullptr) separators_ = scan::MakeSeparatorList();

  cellStart_ = data;
  if (size > 0 && *data == kEndOfData) return true;
  // First the offsets of a batch's separators, then their cells: the loop
  // over the separators has no branch on how many a block of bytes holds.
  for (std::size_t offset = 0; offset < size;) {
    const char* const batch = data + offset;
    const std::size_t bytes = std::min(scan::kScanBatch, size - offset);
    std::size_t next = offset + bytes;
    const std::uint32_t* const found = separators_.get();
    const std::size_t count = scan::FindSeparators(batch, bytes, separators_.get());
    // The usual cell, a tab-ended one of a column written in place, is put
    // from locals: stores into a column could otherwise be the members.
    const char* cellStart = cellStart_;
    auto column = static_cast<std::size_t>(column_);
    auto row = static_cast<std::size_t>(rows_);
    for (std::size_t k = 0; k < count; ++k) {
      const char* at = batch + found[k];
      if (at < cellStart) continue;  // consumed with an earlier separator
      if (*at == kTab && column < fastColumns_) {
        const CellHandle cell =
            at == cellStart ? kEmptyCell : base + static_cast<CellHandle>(cellStart - data);
        DirectColumn& direct = direct_[column];
        direct.cells[row] = cell;
        direct.live += cell != kEmptyCell;
        ++column;
        cellStart = at + 1;
        continue;
      }
      cellStart_ = cellStart;
      column_ = static_cast<std::int32_t>(column);
      if (AtSeparator(at)) return true;
      cellStart = cellStart_;
      column = static_cast<std::size_t>(column_);
      row = static_cast<std::size_t>(rows_);
      if (secondHalf_ && column == 0 && cellStart >= splitAt_) {
        // The first line start from there on is the second half's first
        // line, since every line feed ends a line. The parse goes on after
        // the lines of the second thread.
        if (TakeSecondHalf()) return true;
        cellStart = cellStart_;
        next = static_cast<std::size_t>(cellStart - data);
        break;
      }
    }
    cellStart_ = cellStart;
    column_ = static_cast<std::int32_t>(column);
    offset = next;
  }
  if (cellStart_ < end_ || column_ > 0) {
    PutCell(HandleUpTo(end_));
    EndLine(end_);
  }
  return false;
}

// A separator that the usual case leaves: a tab of a column that is not
// written in place, a line end, or what makes the line slow.
bool TableLoader::AtSeparator(const char* at) {
  switch (*at) {
    case kTab:
      PutCell(HandleUpTo(at));
      ++column_;
      cellStart_ = at + 1;
      return false;
    case kLineFeed:
      PutCell(HandleUpTo(at));
      return EndLine(at + 1);
    case kCarriageReturn:
      // The usual line end; a carriage return that ends the data ends its
      // line as well.
      if (at + 1 == end_ || at[1] == kLineFeed) {
        PutCell(HandleUpTo(at));
        return EndLine(at + 1 == end_ ? end_ : at + 2);
      }
      [[fallthrough]];
    default: {  // a stray carriage return or a Ctrl-Z within the line
      const char* next = FinishLineSlowly(at);
      return next < end_ && *next == kEndOfData;
    }
  }
}

ErrorCode TableLoader::Load(std::unique_ptr<InputFile> in) {
  const TableBytes bytes = TakeTableBytes(*table_.Arena(), std::move(in));
  if (bytes.size == 0) return bytes.failure;
  // Until Finish counts them, the new cells are unknown to the arena, and
  // replacing the table's old cells could empty it.
  hold_.emplace(*table_.Arena());
  // Data ended by a Ctrl-Z needs nothing that a failed read would have given.
  return Parse(bytes.data, bytes.size, bytes.base) ? kOk : bytes.failure;
}

void TableLoader::Finish(bool spareRow) {
  for (DirectColumn& direct : direct_) {
    if (direct.column == nullptr) continue;
    // A line that a failure cut short keeps what it wrote, in the spare row.
    auto& cells = direct.column->cells;
    std::size_t keep = static_cast<std::size_t>(rows_);
    if (keep < cells.size() && cells[keep] != kEmptyCell) ++keep;
    cells.resize(keep);
    Count(*direct.column, static_cast<std::ptrdiff_t>(direct.live));
    direct = {};
  }
  table_.AddLive(live_);
  live_ = 0;
  hold_.reset();
  table_.SetColCount(std::max(maxCells_, 1));
  table_.SetRowCount(rows_ + 1);
  table_.grid_.col = std::max(lastCells_ - 1, 0);
  table_.grid_.row = rows_;
  if (!spareRow) table_.SetRowCount(table_.RowCount() - 1);
}

// Ends the current line, its last cell put; the next line starts at
// `nextLine`. True when a Ctrl-Z there ends the data.
bool TableLoader::EndLine(const char* nextLine) {
  lastCells_ = column_ + 1;
  maxCells_ = std::max(maxCells_, lastCells_);
  // The spare row after the last line must fit the 32-bit count as well.
  if (rows_ == TCellTable::kMaxRowIndex) throw EInOutError(kNotEnoughMemory);
  ++rows_;
  if (static_cast<std::size_t>(rows_) >= expectedRows_) fastColumns_ = 0;
  column_ = 0;
  cellStart_ = nextLine;
  if (secondHalfToStart_) StartSecondHalf();
  return nextLine < end_ && *nextLine == kEndOfData;
}

// The rest of a line that holds a stray carriage return or a Ctrl-Z, from
// the current cell on: carriage returns are dropped, a Ctrl-Z ends the
// line's text. Its cells are stored in the arena. Returns the start of the
// next line (the end of the data after the last).
const char* TableLoader::FinishLineSlowly(const char* from) {
  const auto* lineFeed =
      static_cast<const char*>(std::memchr(from, kLineFeed, static_cast<std::size_t>(end_ - from)));
  if (lineFeed == nullptr) lineFeed = end_;
  const char* textEnd = lineFeed;
  if (const auto* cut = static_cast<const char*>(
          std::memchr(cellStart_, kEndOfData, static_cast<std::size_t>(textEnd - cellStart_)))) {
    textEnd = cut;
  }
  std::string text;
  for (const char* c = cellStart_; c < textEnd; ++c) {
    if (*c == kTab) {
      PutCell(table_.Arena()->Store(text));
      ++column_;
      text.clear();
    } else if (*c != kCarriageReturn) {
      text += *c;
    }
  }
  PutCell(table_.Arena()->Store(text));
  EndLine(std::min(lineFeed + 1, end_));
  return cellStart_;
}

void TableLoader::AddCellSlowly(CellHandle cell) {
  if (column_ > TCellTable::kMaxColumnIndex) throw EInOutError(kNotEnoughMemory);
  const auto c = static_cast<std::size_t>(column_);
  if (c >= targets_.size()) targets_.resize(c + 1, nullptr);
  TCellTable::ColumnData* column = targets_[c];
  if (column == nullptr) {
    column = &table_.MutableColumn(column_);
    targets_[c] = column;
    // A new column of the first line is the table's usual width: it gets
    // a cell for every line at once, written in place; Finish trims it.
    if (rows_ == 0 && column->cells.empty() && expectedRows_ <= directHandlesLeft_) {
      directHandlesLeft_ -= expectedRows_;
      handlesLeft_ -= expectedRows_;
      // The rows after the first are blanked here, or, when a second
      // thread is to start after the first line, by the two threads then.
      column->cells.resize(expectedRows_);
      if (!secondHalfToStart_) std::fill_n(column->cells.data(), expectedRows_, kEmptyCell);
      if (c >= direct_.size()) direct_.resize(c + 1);
      direct_[c] = {column, column->cells.data(), cell != kEmptyCell};
      column->cells[0] = cell;
      UpdateFastColumns();
      return;
    }
  }
  const auto row = static_cast<std::size_t>(rows_);
  if (cell != kEmptyCell && row >= column->cells.size()) {
    const std::uint64_t added = row + 1 - column->cells.size();
    if (added > handlesLeft_) throw EInOutError(kNotEnoughMemory);
    handlesLeft_ -= added;
  }
  table_.Store(*column, row, cell);
}

// Extends the leading columns that are written in place over those added
// since, while the line is within the rows they were given.
void TableLoader::UpdateFastColumns() {
  if (static_cast<std::size_t>(rows_) >= expectedRows_) {
    fastColumns_ = 0;
    return;
  }
  while (fastColumns_ < direct_.size() && direct_[fastColumns_].cells != nullptr) ++fastColumns_;
}

void TableLoader::Count(TCellTable::ColumnData& column, std::ptrdiff_t delta) {
  column.live = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(column.live) + delta);
  live_ += delta;
}

}  // namespace o2t
