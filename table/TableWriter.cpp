// Writing the extent of a table in the table file form, for SaveTableFile.
#include "table/TableWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/InOutError.h"
#include "table/ByteScan.h"

namespace o2t {

namespace {

constexpr char kTab = '\t';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

// Copies a cell's bytes at `from` to `buffer` + `used`, 16 at a time, up to
// the separator that ends it; true when that was found, and `used` then
// ends the cell. Stops short, with false, where fewer than 16 bytes are
// left before `end` (nothing may be read past a block's end) or `used` has
// passed `limit`; `from` is then where the rest of the cell starts.
bool CopyUpToSeparator(const char*& from, const char* end, char* buffer, std::size_t& used,
                       std::size_t limit) {
  while (end - from >= static_cast<std::ptrdiff_t>(scan::kWidth) && used <= limit) {
    const std::uint32_t mask = scan::SeparatorMask(from);
    std::memcpy(buffer + used, from, scan::kWidth);
    if (mask != 0) {
      used += static_cast<std::size_t>(std::countr_zero(mask));
      return true;
    }
    used += scan::kWidth;
    from += scan::kWidth;
  }
  return false;
}

}  // namespace

TableWriter::TableWriter(const TCellTable& table, OutputFile& out)
    : table_(table),
      arena_(*table.arena_),
      out_(out),
      buffer_(std::make_unique_for_overwrite<char[]>(kBlock + scan::kWidth)) {}

void TableWriter::Write() {
  const auto colCount = static_cast<std::size_t>(table_.colCount_);
  const std::size_t stored = std::min(colCount, table_.columns_.size());
  // The handles of each stored column, so that a row reads them directly.
  struct Source {
    const CellHandle* cells = nullptr;
    std::size_t size = 0;
  };
  std::vector<Source> sources(stored);
  for (std::size_t c = 0; c < stored; ++c) {
    if (const TCellTable::ColumnData* column = table_.columns_[c].get()) {
      sources[c] = {column->cells.data(), column->cells.size()};
    }
  }

  for (std::size_t row = 0; row < static_cast<std::size_t>(table_.rowCount_); ++row) {
    // The usual cell, one of the loaded block of the cell before, is copied
    // 16 bytes at a time up to its separator (the buffer has room for 16
    // bytes past kBlock). It works on locals, since a byte stored into the
    // buffer could be any member; any other cell goes the long way, through
    // the members.
    char* const buffer = buffer_.get();
    std::size_t used = used_;
    const char* spanData = spanData_;
    std::uint32_t spanBase = spanBase_;
    std::uint32_t spanSize = spanSize_;
    for (std::size_t c = 0; c < stored; ++c) {
      const Source& source = sources[c];
      const CellHandle cell = row < source.size ? source.cells[row] : kEmptyCell;
      const std::uint32_t offset = cell - spanBase;  // wraps for cells of other blocks
      if (offset < spanSize) {
        const char* from = spanData + offset;
        const char* const end = spanData + spanSize;
        if (!CopyUpToSeparator(from, end, buffer, used, kBlock)) {
          // Near the end of the block or of the buffer: the rest the long way.
          used_ = used;
          AppendLoaded(from, end);
          used = used_;
        }
      } else if (cell != kEmptyCell) {
        used_ = used;
        AppendCell(cell);
        used = used_;
        spanData = spanData_;
        spanBase = spanBase_;
        spanSize = spanSize_;
      }
      if (c + 1 < colCount) {
        if (used >= kBlock) {
          used_ = used;
          Flush();
          used = used_;
        }
        buffer[used++] = kTab;
      }
    }
    used_ = used;
    // Columns beyond the stored ones hold no text: only their tabs.
    for (std::size_t c = stored; c + 1 < colCount; ++c) AppendByte(kTab);
    AppendByte(kCarriageReturn);
    AppendByte(kLineFeed);
  }
  Flush();
}

void TableWriter::AppendCell(CellHandle cell) {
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
  AppendLoaded(spanData_ + (cell - spanBase_), spanData_ + spanSize_);
}

void TableWriter::AppendLoaded(const char* from, const char* end) {
  // The buffer has room for 16 bytes past kBlock. The last bytes of a block
  // are copied one by one: nothing may be read past its end.
  for (;;) {
    if (used_ >= kBlock) Flush();
    if (CopyUpToSeparator(from, end, buffer_.get(), used_, kBlock)) return;
    if (end - from < static_cast<std::ptrdiff_t>(scan::kWidth)) break;
  }
  for (; from < end && !scan::IsSeparator(*from); ++from) AppendByte(*from);
}

void TableWriter::AppendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ >= kBlock) Flush();
    const std::size_t part = std::min(bytes.size(), kBlock - used_);
    std::memcpy(buffer_.get() + used_, bytes.data(), part);
    used_ += part;
    bytes.remove_prefix(part);
  }
}

void TableWriter::Flush() {
  if (used_ == 0) return;
  if (const ErrorCode code = out_.Write(buffer_.get(), used_); code != kOk) {
    throw EInOutError(code);
  }
  used_ = 0;
}

}  // namespace o2t
