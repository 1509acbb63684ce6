// Reading the bytes of a table file into a table, for LoadTableFile.
#include "table/TableLoader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/InOutError.h"
#include "table/ByteScan.h"
#include "table/WholeTableRead.h"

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

TableLineFeeds CountTableLineFeeds(const char* data, std::size_t size) {
  const std::size_t half = size / 2;
  TableLineFeeds count;
  std::optional<std::thread> helper;
  if (size >= kTwoThreadLoad) {
    try {
      helper.emplace([&] { count.secondHalf = scan::CountLineFeeds(data + half, size - half); });
    } catch (const std::system_error&) {
      // No thread to be had: one counts it all.
    }
  }
  count.firstHalf = scan::CountLineFeeds(data, half);
  if (helper) {
    helper->join();
  } else {
    count.secondHalf = scan::CountLineFeeds(data + half, size - half);
  }
  return count;
}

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
  CellArena& arena = *table_.Arena();
  const std::size_t adoptable = arena.AdoptableSize();
  const std::size_t limit = adoptable > 0 ? adoptable - 1 : 0;
  if (in->SizeHint() > limit) return kNotEnoughMemory;
  if (std::unique_ptr<MappedFile> mapped = in->Map()) {
    in.reset();
    if (mapped->Size() > limit) return kNotEnoughMemory;
    const char* data = mapped->Data();
    const std::size_t size = mapped->Size();
    const CellHandle base = arena.Adopt(std::move(mapped));
    if (base == kEmptyCell) return kNotEnoughMemory;
    // Until Finish counts them, the new cells are unknown to the arena,
    // and replacing the table's old cells could empty it.
    hold_.emplace(arena);
    Parse(data, size, base);
    return kOk;
  }

  CellArena::Block block = arena.ReusableBlock();
  // Growing a block keeps its bytes: one too small is better let go.
  if (block.Capacity() <= in->SizeHint() + 1) block = CellArena::Block();
  const ReadResult read = ReadAll(*in, block, limit);
  in.reset();  // the file is closed before the table is filled
  if (read.tooLarge) return kNotEnoughMemory;

  // After a failed read only the lines whose line end was read count.
  std::size_t usable = read.size;
  if (read.failure != kOk) {
    while (usable > 0 && block.Data()[usable - 1] != kLineFeed) --usable;
  }
  if (usable == 0) return read.failure;
  const char* data = block.Data();
  const CellHandle base = arena.Adopt(std::move(block), usable);
  if (base == kEmptyCell) return kNotEnoughMemory;
  hold_.emplace(arena);
  // Data ended by a Ctrl-Z needs nothing that a failed read would have given.
  return Parse(data, usable, base) ? kOk : read.failure;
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
  table_.col_ = std::max(lastCells_ - 1, 0);
  table_.row_ = rows_;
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

void TableLoader::PlanSecondHalf(const TableLineFeeds& lineFeeds) {
  secondHalfToStart_ = false;
  if (end_ - data_ < 2 || static_cast<std::size_t>(end_ - data_) < twoThreadsFrom_) return;
  // The second half starts at the line after the first line feed from the
  // middle on, and that line's row is the number of line feeds before it.
  const char* const middle = data_ + (end_ - data_) / 2;
  const auto* lineFeed = static_cast<const char*>(
      std::memchr(middle, kLineFeed, static_cast<std::size_t>(end_ - middle)));
  if (lineFeed == nullptr || lineFeed + 1 == end_) return;
  secondHalfToStart_ = true;
  splitAt_ = lineFeed + 1;
  splitRow_ = lineFeeds.firstHalf + 1;
}

// Called as the first line ends, with cellStart_ at the next. The rows
// after the first are blanked here, those of the second half by the second
// thread, which does that in parallel.
void TableLoader::StartSecondHalf() {
  secondHalfToStart_ = false;
  bool started = false;
  if (cellStart_ < splitAt_ && fastColumns_ > 0) {
    try {
      SecondHalfParser::Columns columns{{}, fastColumns_, expectedRows_};
      for (const DirectColumn& direct : direct_) columns.cells.push_back(direct.cells);
      secondHalf_.emplace(data_, static_cast<std::size_t>(end_ - data_), base_);
      started = secondHalf_->Start(splitAt_, splitRow_, std::move(columns));
    } catch (const std::bad_alloc&) {
      // Without the memory for it, this thread parses it all.
    }
    if (!started) secondHalf_.reset();
  }
  const std::size_t blankTo = started ? splitRow_ : expectedRows_;
  for (const DirectColumn& direct : direct_) {
    if (direct.cells != nullptr) std::fill(direct.cells + 1, direct.cells + blankTo, kEmptyCell);
  }
}

bool TableLoader::TakeSecondHalf() {
  const SecondHalfParser::Result& done = secondHalf_->Finish();
  // The first half ends where the second starts, on the same row, so
  // the counts go on from the second thread's as they would from here.
  for (std::size_t c = 0; c < done.live.size(); ++c) direct_[c].live += done.live[c];
  if (done.rows > splitRow_) {
    rows_ = static_cast<std::int32_t>(done.rows);
    maxCells_ = std::max(maxCells_, done.maxCells);
    lastCells_ = done.lastCells;
    cellStart_ = done.next;
  }
  secondHalf_.reset();
  return cellStart_ < end_ && *cellStart_ == kEndOfData;
}

void TableLoader::Count(TCellTable::ColumnData& column, std::ptrdiff_t delta) {
  column.live = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(column.live) + delta);
  live_ += delta;
}

}  // namespace o2t
