// Reading a table file into a table and writing a table as a file.
#include "table/TableFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/InOutError.h"
#include "table/ByteScan.h"
#include "table/TableWriter.h"

namespace o2t {

namespace {

constexpr char kTab = '\t';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfData = '\x1A';
constexpr std::size_t kMinReadBlock = 1 << 20;
// Cell handles a load may add beyond those the file's bytes account for:
// a column holds a handle for every row up to its last cell, so a few wide
// lines far down a file of short ones could ask for far more memory than
// the file's size suggests.
constexpr std::uint64_t kSpareHandles = std::uint64_t{1} << 24;

void ResetFixedCounts(TCellTable& table) {
  table.SetFixedCols(0);
  table.SetFixedRows(0);
}

struct ReadResult {
  std::size_t size = 0;
  ErrorCode failure = kOk;  // of a read that failed
  bool tooLarge = false;    // more bytes than the limit
};

// Reads the whole file into `block`, at most `limit` bytes. A file whose
// size says it is larger is refused before anything is read; one that grows
// past the limit while it is read is refused as soon as it does.
ReadResult ReadAll(InputFile& in, CellArena::Block& block, std::size_t limit) {
  ReadResult result;
  const std::uint64_t hint = in.SizeHint();
  if (hint > limit) {
    result.tooLarge = true;
    return result;
  }
  // Room for one byte past the data: a read that fills it shows the file
  // going on.
  constexpr std::size_t kReserve = 1;
  // One byte beyond the limit shows that the file goes on.
  const std::size_t most = limit + 1 + kReserve;
  block.Grow(static_cast<std::size_t>(hint) + 1 + kReserve);
  std::size_t filled = 0;
  for (;;) {
    if (filled > limit) {
      result.tooLarge = true;
      return result;
    }
    if (block.Capacity() - filled <= kReserve) {
      const std::size_t capacity = block.Capacity();
      block.Grow(capacity + std::min(most - capacity, std::max(capacity, kMinReadBlock)));
    }
    std::size_t got = 0;
    result.failure = in.Read(block.Data() + filled, block.Capacity() - filled - kReserve, got);
    if (result.failure != kOk || got == 0) break;
    filled += got;
  }
  result.size = filled;
  return result;
}

}  // namespace

// Fills a table from the bytes of a table file, mapped or read whole. The
// bytes are adopted by the table's arena and never written to: a cell
// becomes a handle to its bytes, which end at the separator that follows
// them. The rare line that must change to be read (a carriage return
// within it, or a Ctrl-Z ending its text early) has its cells stored in the
// arena instead.
class TableLoader {
 public:
  explicit TableLoader(TCellTable& table) : table_(table) {}

  // Parses `size` bytes at `data`, whose first byte has the handle `base`.
  // Returns true when a Ctrl-Z at the start of a line ended the data.
  bool Parse(const char* data, std::size_t size, CellHandle base) {
    data_ = data;
    base_ = base;
    end_ = data + size;
    expectedRows_ = scan::CountLineFeeds(data, size) + 1;
    // A rectangular file holds a separator per cell, so its columns need
    // at most two handles per byte; columns beyond that are filled cell by
    // cell, and the load fails as out of memory when they would need more
    // than as many again.
    directHandlesLeft_ = 2 * (std::uint64_t{size} + 1);
    handlesLeft_ = directHandlesLeft_ + kSpareHandles;

    const char* p = data;
    cellStart_ = data;
    if (p < end_ && *p == kEndOfData) return true;
    while (p < end_) {
      std::uint32_t mask = 0;
      if (end_ - p >= static_cast<std::ptrdiff_t>(scan::kWidth)) {
        mask = scan::SeparatorMask(p);
      } else {
        // The last bytes are scanned from a copy, since nothing may be read
        // past the end of a mapped file; its zero padding holds no separator.
        char tail[scan::kWidth] = {};
        std::memcpy(tail, p, static_cast<std::size_t>(end_ - p));
        mask = scan::SeparatorMask(tail);
      }
      const char* next = p + scan::kWidth;
      while (mask != 0) {
        const char* at = p + scan::LowestBit(mask);
        mask &= mask - 1;
        if (at < cellStart_) continue;  // consumed with an earlier separator
        switch (*at) {
          case kTab:
            PutCell(HandleUpTo(at));
            ++column_;
            cellStart_ = at + 1;
            break;
          case kLineFeed:
            PutCell(HandleUpTo(at));
            if (EndLine(at + 1)) return true;
            break;
          case kCarriageReturn:
            // The usual line end; a carriage return that ends the data ends
            // its line as well.
            if (at + 1 == end_ || at[1] == kLineFeed) {
              PutCell(HandleUpTo(at));
              if (EndLine(at + 1 == end_ ? end_ : at + 2)) return true;
              break;
            }
            [[fallthrough]];
          default:  // a stray carriage return or a Ctrl-Z within the line
            next = FinishLineSlowly(at);
            if (next < end_ && *next == kEndOfData) return true;
            mask = 0;
            break;
        }
      }
      p = next;
    }
    if (cellStart_ < end_ || column_ > 0) {
      PutCell(HandleUpTo(end_));
      EndLine(end_);
    }
    return false;
  }

  // Maps or reads the file, closes it and fills the table from its bytes.
  // Returns the code of a failed read (the lines before it are in the
  // table), or 8 for a file larger than the arena holds (no line is).
  ErrorCode Load(std::unique_ptr<InputFile> in) {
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

  // Sets the counts and the current cell the way growing them line by line
  // would have left them. `spareRow` keeps the row added after the last line.
  void Finish(bool spareRow) {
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

 private:
  // The handle of the cell from the current cell's start up to `cellEnd`.
  CellHandle HandleUpTo(const char* cellEnd) const {
    return cellEnd == cellStart_ ? kEmptyCell : base_ + static_cast<CellHandle>(cellStart_ - data_);
  }

  // Ends the current line, its last cell put; the next line starts at
  // `nextLine`. True when a Ctrl-Z there ends the data.
  bool EndLine(const char* nextLine) {
    lastCells_ = column_ + 1;
    maxCells_ = std::max(maxCells_, lastCells_);
    // The spare row after the last line must fit the 32-bit count as well.
    if (rows_ == TCellTable::kMaxRowIndex) throw EInOutError(kNotEnoughMemory);
    ++rows_;
    column_ = 0;
    cellStart_ = nextLine;
    return nextLine < end_ && *nextLine == kEndOfData;
  }

  // The rest of a line that holds a stray carriage return or a Ctrl-Z, from
  // the current cell on: carriage returns are dropped, a Ctrl-Z ends the
  // line's text. Its cells are stored in the arena. Returns the start of
  // the next line (the end of the data after the last).
  const char* FinishLineSlowly(const char* from) {
    const auto* lineFeed = static_cast<const char*>(
        std::memchr(from, kLineFeed, static_cast<std::size_t>(end_ - from)));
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

  void PutCell(CellHandle cell) {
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
      if (rows_ == 0 && column->cells.empty() && expectedRows_ <= directHandlesLeft_) {
        directHandlesLeft_ -= expectedRows_;
        handlesLeft_ -= expectedRows_;
        column->cells.resize(expectedRows_, kEmptyCell);
        if (c >= direct_.size()) direct_.resize(c + 1);
        direct_[c] = {column, column->cells.data(), cell != kEmptyCell};
        column->cells[0] = cell;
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

  void Count(TCellTable::ColumnData& column, std::ptrdiff_t delta) {
    column.live = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(column.live) + delta);
    live_ += delta;
  }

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
};

void LoadTableFile(FileSystem& fs, const std::string& path, TCellTable& table) {
  std::unique_ptr<InputFile> in;
  ErrorCode opened = kOk;
  try {
    opened = fs.OpenInput(path, in);
  } catch (const std::bad_alloc&) {
    opened = kNotEnoughMemory;
  }
  if (opened != kOk) {
    ResetFixedCounts(table);
    throw EInOutError(opened);
  }
  LoadOpenTableFile(std::move(in), table);
}

void LoadOpenTableFile(std::unique_ptr<InputFile> in, TCellTable& table) {
  table.SetColCount(1);
  table.SetRowCount(1);
  TableLoader loader(table);
  ErrorCode failure = kOk;
  try {
    failure = loader.Load(std::move(in));
  } catch (const EInOutError& e) {
    failure = e.Code();
  } catch (const std::bad_alloc&) {
    failure = kNotEnoughMemory;
  } catch (const std::length_error&) {  // a column longer than a vector may be
    failure = kNotEnoughMemory;
  } catch (...) {
    loader.Finish(true);
    ResetFixedCounts(table);
    throw;
  }
  loader.Finish(failure != kOk);
  ResetFixedCounts(table);
  if (failure != kOk) throw EInOutError(failure);
}

void KeepCellsThroughReplacement(const TCellTable& table) {
  try {
    table.Arena()->CopyMappedBytesAtRisk();
  } catch (const std::bad_alloc&) {
    throw EInOutError(kNotEnoughMemory);
  }
}

void SaveTableFile(FileSystem& fs, const std::string& path, const TCellTable& table,
                   Durability durability) {
  try {
    std::unique_ptr<OutputFile> out;
    if (const ErrorCode code = fs.OpenReplacement(path, durability, out); code != kOk) {
      throw EInOutError(code);
    }
    TableWriter(table, *out).Write();
    if (const ErrorCode code = out->Commit(); code != kOk) throw EInOutError(code);
  } catch (const std::bad_alloc&) {
    throw EInOutError(kNotEnoughMemory);
  }
}

}  // namespace o2t
