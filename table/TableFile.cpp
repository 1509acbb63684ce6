#include "table/TableFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "table/ByteScan.h"
#include "table/Errors.h"

namespace o2t {

namespace {

constexpr char kTab = '\t';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfData = '\x1A';
constexpr std::size_t kMinReadBlock = 1 << 20;
constexpr std::size_t kWriteBlock = 1 << 20;

std::size_t CountLines(const char* data, std::size_t size) {
  std::size_t lines = 0;
  for (const char* p = data;
       (p = static_cast<const char*>(
            std::memchr(p, kLineFeed, static_cast<std::size_t>(data + size - p)))) != nullptr;
       ++p) {
    ++lines;
  }
  return lines + 1;
}

}  // namespace

// Fills a table from the bytes of a table file. The bytes are adopted by the
// table's arena; every cell becomes a handle to its bytes, which end at a
// line feed written in place of the separator that followed them.
class TableLoader {
 public:
  explicit TableLoader(TCellTable& table) : table_(table) {}

  // Parses `size` bytes at `data` (followed by a spare byte and padding),
  // whose first byte has the handle `base`. Returns true when a Ctrl-Z at
  // the start of a line ended the data.
  bool Parse(char* data, std::size_t size, CellHandle base) {
    data_ = data;
    base_ = base;
    end_ = data + size;
    *end_ = kLineFeed;  // ends a last line that has no line end
    expectedRows_ = CountLines(data, size);

    char* p = data;
    cellStart_ = data;
    if (p < end_ && *p == kEndOfData) return true;
    while (p < end_) {
      std::uint32_t mask = scan::SeparatorMask(p);
      if (end_ - p < static_cast<std::ptrdiff_t>(scan::kWidth)) {
        mask &= (1u << (end_ - p)) - 1;  // the padding is no data
      }
      char* next = p + scan::kWidth;
      while (mask != 0) {
        char* at = p + scan::LowestBit(mask);
        mask &= mask - 1;
        if (at < cellStart_) continue;  // consumed with an earlier separator
        switch (*at) {
          case kTab:
            AddCell(at);
            *at = kLineFeed;
            ++column_;
            cellStart_ = at + 1;
            break;
          case kLineFeed:
            if (EndLine(at, at + 1)) return true;
            break;
          case kCarriageReturn:
            if (at[1] == kLineFeed) {  // the usual line end (or the spare byte)
              *at = kLineFeed;
              if (EndLine(at, at + 2)) return true;
              break;
            }
            [[fallthrough]];
          default:  // a stray carriage return or a Ctrl-Z within the line
            next = FinishLineSlowly(at);
            if (next != nullptr && next < end_ && *next == kEndOfData) return true;
            if (next == nullptr) next = end_;
            mask = 0;
            break;
        }
      }
      p = next;
    }
    if (cellStart_ < end_ || column_ > 0) EndLine(end_, end_);
    return false;
  }

  // Sets the counts and the current cell the way growing them line by line
  // would have left them. `spareRow` keeps the row added after the last line.
  void Finish(bool spareRow) {
    for (DirectColumn& direct : direct_) {
      if (direct.column == nullptr) continue;
      direct.column->cells.resize(static_cast<std::size_t>(rows_));
      Count(*direct.column, static_cast<std::ptrdiff_t>(direct.live));
      direct = {};
    }
    table_.AddLive(live_);
    live_ = 0;
    table_.SetColCount(std::max(maxCells_, 1));
    table_.SetRowCount(rows_ + 1);
    table_.col_ = std::max(lastCells_ - 1, 0);
    table_.row_ = rows_;
    if (!spareRow) table_.SetRowCount(table_.RowCount() - 1);
  }

 private:
  // Ends the line whose last cell ends at `cellEnd`; the next line starts at
  // `nextLine`. True when a Ctrl-Z there ends the data.
  bool EndLine(char* cellEnd, char* nextLine) {
    AddCell(cellEnd);
    lastCells_ = column_ + 1;
    maxCells_ = std::max(maxCells_, lastCells_);
    if (++rows_ > TCellTable::kMaxRowIndex) throw EInOutError(kNotEnoughMemory);
    column_ = 0;
    cellStart_ = nextLine;
    return nextLine < end_ && *nextLine == kEndOfData;
  }

  // The rest of a line that holds a stray carriage return or a Ctrl-Z, from
  // the current cell on: carriage returns are dropped, a Ctrl-Z ends the
  // line's text. Returns the start of the next line, null at the end.
  char* FinishLineSlowly(char* from) {
    auto* lineFeed =
        static_cast<char*>(std::memchr(from, kLineFeed, static_cast<std::size_t>(end_ - from)));
    if (lineFeed == nullptr) lineFeed = end_;
    char* textEnd = lineFeed;
    if (auto* cut = static_cast<char*>(
            std::memchr(cellStart_, kEndOfData, static_cast<std::size_t>(textEnd - cellStart_)))) {
      textEnd = cut;
    }
    textEnd = std::remove(cellStart_, textEnd, kCarriageReturn);
    for (;;) {
      auto* tab = static_cast<char*>(
          std::memchr(cellStart_, kTab, static_cast<std::size_t>(textEnd - cellStart_)));
      if (tab == nullptr) break;
      AddCell(tab);
      *tab = kLineFeed;
      ++column_;
      cellStart_ = tab + 1;
    }
    *textEnd = kLineFeed;
    EndLine(textEnd, lineFeed + 1);
    return lineFeed < end_ ? lineFeed + 1 : nullptr;
  }

  void AddCell(const char* cellEnd) {
    const CellHandle cell =
        cellEnd == cellStart_ ? kEmptyCell : base_ + static_cast<CellHandle>(cellStart_ - data_);
    const auto c = static_cast<std::size_t>(column_);
    // The usual case: a column of the first line, with room for every line.
    if (c < direct_.size() && direct_[c].cells != nullptr &&
        static_cast<std::size_t>(rows_) < expectedRows_) {
      direct_[c].cells[rows_] = cell;
      direct_[c].live += cell != kEmptyCell;
      return;
    }
    AddCellSlowly(cell);
  }

  void AddCellSlowly(CellHandle cell) {
    if (column_ > TCellTable::kMaxColumnIndex) throw EInOutError(kNotEnoughMemory);
    const auto c = static_cast<std::size_t>(column_);
    if (c >= targets_.size()) targets_.resize(c + 1, nullptr);
    TCellTable::ColumnData* column = targets_[c];
    if (column == nullptr) {
      column = &table_.MutableColumn(column_);
      targets_[c] = column;
      // A new column of the first line is the table's usual width: it gets
      // a cell for every line at once, written in place; Finish trims it.
      if (rows_ == 0 && column->cells.empty()) {
        column->cells.resize(expectedRows_, kEmptyCell);
        if (c >= direct_.size()) direct_.resize(c + 1);
        direct_[c] = {column, column->cells.data(), cell != kEmptyCell};
        column->cells[0] = cell;
        return;
      }
    }
    table_.Store(*column, static_cast<std::size_t>(rows_), cell);
  }

  void Count(TCellTable::ColumnData& column, std::ptrdiff_t delta) {
    column.live = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(column.live) + delta);
    live_ += delta;
  }

  TCellTable& table_;
  std::vector<TCellTable::ColumnData*> targets_;
  // Columns written in place, one cell per line.
  struct DirectColumn {
    TCellTable::ColumnData* column = nullptr;
    CellHandle* cells = nullptr;
    std::size_t live = 0;
  };
  std::vector<DirectColumn> direct_;
  char* data_ = nullptr;
  char* end_ = nullptr;
  char* cellStart_ = nullptr;
  CellHandle base_ = kEmptyCell;
  std::size_t expectedRows_ = 0;
  std::ptrdiff_t live_ = 0;
  std::int32_t column_ = 0;
  std::int32_t rows_ = 0;
  std::int32_t maxCells_ = 0;
  std::int32_t lastCells_ = 0;
};

// Writes the extent of a table in the file form.
class TableWriter {
 public:
  TableWriter(const TCellTable& table, OutputFile& out)
      : table_(table),
        arena_(*table.arena_),
        out_(out),
        buffer_(std::make_unique_for_overwrite<char[]>(kWriteBlock + scan::kWidth)) {}

  void Write() {
    const auto colCount = static_cast<std::size_t>(table_.colCount_);
    const std::size_t stored = std::min(colCount, table_.columns_.size());
    std::vector<const TCellTable::ColumnData*> columns(stored, nullptr);
    for (std::size_t c = 0; c < stored; ++c) columns[c] = table_.columns_[c].get();

    for (std::size_t row = 0; row < static_cast<std::size_t>(table_.rowCount_); ++row) {
      for (std::size_t c = 0; c < stored; ++c) {
        const TCellTable::ColumnData* column = columns[c];
        if (column != nullptr && row < column->cells.size()) AppendCell(column->cells[row]);
        if (c + 1 < colCount) AppendByte(kTab);
      }
      // Columns beyond the stored ones hold no text: only their tabs.
      for (std::size_t c = stored; c + 1 < colCount; ++c) AppendByte(kTab);
      AppendByte(kCarriageReturn);
      AppendByte(kLineFeed);
    }
    Flush();
  }

 private:
  void AppendCell(CellHandle cell) {
    if (cell == kEmptyCell) return;
    if (CellArena::IsStored(cell)) {
      AppendBytes(arena_.View(cell));
      return;
    }
    if (cell - spanBase_ >= spanSize_) {
      const CellArena::Span span = arena_.SpanOf(cell);
      spanData_ = span.data;
      spanBase_ = span.base;
      spanSize_ = span.size;
    }
    // Copied 16 bytes at a time up to the line feed that ends the cell; the
    // buffer has room for 16 bytes past its block size.
    const char* from = spanData_ + (cell - spanBase_);
    for (;;) {
      if (used_ >= kWriteBlock) Flush();
      const std::uint32_t mask = scan::LineFeedMask(from);
      std::memcpy(buffer_.get() + used_, from, scan::kWidth);
      if (mask != 0) {
        used_ += scan::LowestBit(mask);
        return;
      }
      used_ += scan::kWidth;
      from += scan::kWidth;
    }
  }

  void AppendByte(char byte) {
    if (used_ >= kWriteBlock) Flush();
    buffer_[used_++] = byte;
  }

  void AppendBytes(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used_ >= kWriteBlock) Flush();
      const std::size_t part = std::min(bytes.size(), kWriteBlock - used_);
      std::memcpy(buffer_.get() + used_, bytes.data(), part);
      used_ += part;
      bytes.remove_prefix(part);
    }
  }

  void Flush() {
    if (used_ == 0) return;
    if (const ErrorCode code = out_.Write(buffer_.get(), used_); code != kOk) {
      throw EInOutError(code);
    }
    used_ = 0;
  }

  const TCellTable& table_;
  const CellArena& arena_;
  OutputFile& out_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  // The loaded block of the last cell written.
  const char* spanData_ = nullptr;
  std::uint32_t spanBase_ = 0;
  std::uint32_t spanSize_ = 0;
};

namespace {

// Reads the whole file into `block`; returns the number of bytes read and
// sets `failure` to the code of a failed read.
std::size_t ReadAll(InputFile& in, CellArena::Block& block, ErrorCode& failure) {
  // Room after the data for the line feed that ends the last cell and for
  // the padding of the 16-byte scans.
  constexpr std::size_t kReserve = 1 + CellArena::kPadding;
  block.Grow(static_cast<std::size_t>(in.SizeHint()) + kReserve + 1);
  std::size_t filled = 0;
  for (;;) {
    if (block.Capacity() - filled <= kReserve) {
      block.Grow(std::max(block.Capacity() * 2, kMinReadBlock));
    }
    std::size_t got = 0;
    failure = in.Read(block.Data() + filled, block.Capacity() - filled - kReserve, got);
    if (failure != kOk || got == 0) break;
    filled += got;
  }
  std::memset(block.Data() + filled, 0, kReserve);
  return filled;
}

void ResetFixedCounts(TCellTable& table) {
  table.SetFixedCols(0);
  table.SetFixedRows(0);
}

}  // namespace

void LoadTableFile(FileSystem& fs, const std::string& path, TCellTable& table) {
  std::unique_ptr<InputFile> in;
  if (const ErrorCode code = fs.OpenInput(path, in); code != kOk) {
    ResetFixedCounts(table);
    throw EInOutError(code);
  }
  table.SetColCount(1);
  table.SetRowCount(1);

  CellArena::Block block;
  ErrorCode failure = kOk;
  const std::size_t size = ReadAll(*in, block, failure);
  in.reset();  // the file is closed before the table is filled

  // After a failed read only the lines whose line end was read count.
  std::size_t usable = size;
  if (failure != kOk) {
    while (usable > 0 && block.Data()[usable - 1] != kLineFeed) --usable;
  }

  TableLoader loader(table);
  bool endMarker = false;
  if (usable != 0) {
    char* data = block.Data();
    const CellHandle base = table.Arena()->Adopt(std::move(block), usable + 1);
    if (base == kEmptyCell) {
      ResetFixedCounts(table);
      throw EInOutError(kNotEnoughMemory);
    }
    try {
      endMarker = loader.Parse(data, usable, base);
    } catch (...) {
      loader.Finish(true);
      ResetFixedCounts(table);
      throw;
    }
  }
  // Data ended by a Ctrl-Z needs nothing that a failed read would have given.
  const bool failed = failure != kOk && !endMarker;
  loader.Finish(failed);
  ResetFixedCounts(table);
  if (failed) throw EInOutError(failure);
}

void SaveTableFile(FileSystem& fs, const std::string& path, const TCellTable& table,
                   Durability durability) {
  std::unique_ptr<OutputFile> out;
  if (const ErrorCode code = fs.OpenReplacement(path, durability, out); code != kOk) {
    throw EInOutError(code);
  }
  TableWriter(table, *out).Write();
  if (const ErrorCode code = out->Commit(); code != kOk) throw EInOutError(code);
}

}  // namespace o2t
