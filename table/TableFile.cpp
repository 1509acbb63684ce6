#include "table/TableFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(
                                  p, kLineFeed, static_cast<std::size_t>(data + size - p)))) != nullptr;
       ++p) {
    ++lines;
  }
  return lines + 1;
}

// Removes every carriage return from [begin, end); returns the new end.
char* DropCarriageReturns(char* begin, char* end) {
  return std::remove(begin, end, kCarriageReturn);
}

}  // namespace

// Fills a table from the bytes of a table file. The bytes are adopted by the
// table's arena; every cell becomes a handle to its bytes, which end at a
// line feed written in place of the separator that followed them.
class TableLoader {
 public:
  explicit TableLoader(TCellTable& table) : table_(table) {}

  // Parses `size` bytes at `data` (followed by one spare byte), whose first
  // byte has the handle `base`. With `complete` false only the lines whose
  // line end was read are taken. Returns true when a Ctrl-Z at the start
  // of a line ended the data.
  bool Parse(char* data, std::size_t size, CellHandle base, bool complete) {
    data[size] = kLineFeed;
    const std::size_t expected = CountLines(data, size);
    std::size_t pos = 0;
    bool endMarker = false;
    while (pos < size) {
      if (data[pos] == kEndOfData) {
        endMarker = true;
        break;
      }
      char* lineStart = data + pos;
      auto* lineFeed = static_cast<char*>(std::memchr(lineStart, kLineFeed, size - pos));
      if (lineFeed == nullptr) {
        if (!complete) break;  // a partial line is not taken
        lineFeed = data + size;  // the spare byte ends the last line
      }
      char* contentEnd = lineFeed;
      // A Ctrl-Z within a line ends its text; reading goes on with the next line.
      if (auto* cut = static_cast<char*>(
              std::memchr(lineStart, kEndOfData, static_cast<std::size_t>(contentEnd - lineStart)))) {
        contentEnd = cut;
      }
      if (std::memchr(lineStart, kCarriageReturn, static_cast<std::size_t>(contentEnd - lineStart))) {
        contentEnd = DropCarriageReturns(lineStart, contentEnd);
      }
      AddLine(lineStart, contentEnd, base + static_cast<CellHandle>(lineStart - data), expected);
      pos = static_cast<std::size_t>(lineFeed - data) + 1;
    }
    return endMarker;
  }

  // Sets the counts and the current cell the way growing them line by line
  // would have left them. `spareRow` keeps the row added after the last line.
  void Finish(bool spareRow) {
    table_.AddLive(live_);
    live_ = 0;
    table_.SetColCount(std::max(maxCells_, 1));
    table_.SetRowCount(rows_ + 1);
    table_.col_ = std::max(lastCells_ - 1, 0);
    table_.row_ = rows_;
    if (!spareRow) table_.SetRowCount(table_.RowCount() - 1);
  }

 private:
  // Adds one line: the cells are the tab-separated parts of [begin, end).
  void AddLine(char* begin, char* end, CellHandle handle, std::size_t expectedRows) {
    if (rows_ > TCellTable::kMaxIndex) throw EInOutError(kNotEnoughMemory);
    std::int32_t column = 0;
    char* cell = begin;
    for (;;) {
      auto* tab =
          static_cast<char*>(std::memchr(cell, kTab, static_cast<std::size_t>(end - cell)));
      char* cellEnd = tab != nullptr ? tab : end;
      *cellEnd = kLineFeed;  // terminates the cell's bytes
      Put(column, cellEnd == cell ? kEmptyCell : handle + static_cast<CellHandle>(cell - begin),
          expectedRows);
      if (tab == nullptr) break;
      if (++column > TCellTable::kMaxIndex) throw EInOutError(kNotEnoughMemory);
      cell = tab + 1;
    }
    lastCells_ = column + 1;
    maxCells_ = std::max(maxCells_, lastCells_);
    ++rows_;
  }

  void Put(std::int32_t column, CellHandle cell, std::size_t expectedRows) {
    const auto c = static_cast<std::size_t>(column);
    if (c >= targets_.size()) targets_.resize(c + 1, nullptr);
    TCellTable::ColumnData* data = targets_[c];
    if (data == nullptr) {
      data = &table_.MutableColumn(column);
      targets_[c] = data;
      // Columns of the first line are the table's usual width: room for
      // every line at once. Others grow as they fill.
      if (rows_ == 0 && data->cells.empty()) data->cells.reserve(expectedRows);
    }
    const auto row = static_cast<std::size_t>(rows_);
    if (row == data->cells.size()) {
      data->cells.push_back(cell);
      if (cell != kEmptyCell) {
        ++data->live;
        ++live_;
      }
      return;
    }
    if (row > data->cells.size()) {
      if (cell == kEmptyCell) return;
      data->cells.resize(row, kEmptyCell);
      data->cells.push_back(cell);
      ++data->live;
      ++live_;
      return;
    }
    CellHandle& old = data->cells[row];
    const std::ptrdiff_t delta = (cell != kEmptyCell) - (old != kEmptyCell);
    old = cell;
    data->live = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(data->live) + delta);
    live_ += delta;
  }

  TCellTable& table_;
  std::vector<TCellTable::ColumnData*> targets_;
  std::ptrdiff_t live_ = 0;
  std::int32_t rows_ = 0;
  std::int32_t maxCells_ = 0;
  std::int32_t lastCells_ = 0;
};

// Writes the extent of a table in the file form.
class TableWriter {
 public:
  TableWriter(const TCellTable& table, OutputFile& out) : table_(table), out_(out) {
    buffer_.resize(kWriteBlock);
  }

  void Write() {
    const auto colCount = static_cast<std::size_t>(table_.colCount_);
    const std::size_t stored = std::min(colCount, table_.columns_.size());
    std::vector<const TCellTable::ColumnData*> columns(stored, nullptr);
    for (std::size_t c = 0; c < stored; ++c) columns[c] = table_.columns_[c].get();
    const CellArena& arena = *table_.arena_;

    for (std::size_t row = 0; row < static_cast<std::size_t>(table_.rowCount_); ++row) {
      for (std::size_t c = 0; c < stored; ++c) {
        const TCellTable::ColumnData* column = columns[c];
        if (column != nullptr && row < column->cells.size()) {
          Append(arena.View(column->cells[row]));
        }
        if (c + 1 < colCount) Append(std::string_view(&kTab, 1));
      }
      // Columns beyond the stored ones hold no text: only their tabs.
      for (std::size_t c = stored; c + 1 < colCount; ++c) {
        Append(std::string_view(&kTab, 1));
      }
      Append("\r\n");
    }
    Flush();
  }

 private:
  void Append(std::string_view bytes) {
    while (bytes.size() > buffer_.size() - used_) {
      const std::size_t part = buffer_.size() - used_;
      std::memcpy(buffer_.data() + used_, bytes.data(), part);
      used_ += part;
      bytes.remove_prefix(part);
      Flush();
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  void Flush() {
    if (used_ == 0) return;
    if (const ErrorCode code = out_.Write(buffer_.data(), used_); code != kOk) {
      throw EInOutError(code);
    }
    used_ = 0;
  }

  const TCellTable& table_;
  OutputFile& out_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

namespace {

// Reads the whole file into `block`; returns the number of bytes read and
// sets `failure` to the code of a failed read.
std::size_t ReadAll(InputFile& in, CellArena::Block& block, ErrorCode& failure) {
  // One spare byte for the line feed after the last cell.
  block.Grow(static_cast<std::size_t>(in.SizeHint()) + 2);
  std::size_t filled = 0;
  for (;;) {
    if (block.Capacity() - filled < 2) {
      block.Grow(std::max(block.Capacity() * 2, kMinReadBlock));
    }
    std::size_t got = 0;
    failure = in.Read(block.Data() + filled, block.Capacity() - filled - 1, got);
    if (failure != kOk || got == 0) return filled;
    filled += got;
  }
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

  TableLoader loader(table);
  bool endMarker = false;
  if (size != 0) {
    char* data = block.Data();
    const CellHandle base = table.Arena()->Adopt(std::move(block), size + 1);
    if (base == kEmptyCell) {
      ResetFixedCounts(table);
      throw EInOutError(kNotEnoughMemory);
    }
    try {
      endMarker = loader.Parse(data, size, base, failure == kOk);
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
