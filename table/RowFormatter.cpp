// Putting rows of a table in the table file form into a buffer.
#include "table/RowFormatter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "table/ByteScan.h"

namespace o2t {

namespace {

constexpr char kTab = '\t';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

// Copies a cell's bytes at `from` to `buffer` + `used`, kCopyStep at a time,
// up to the separator that ends it; true when that was found, and `used`
// then ends the cell. Stops short, with false, where fewer than kCopyStep
// bytes are left before `end` (nothing may be read past a block's end) or
// `used` has passed `limit`; `from` is then where the rest of the cell
// starts. A step of 32 bytes takes most cells of a table in one go, so
// that whether a cell needs another step is rarely mispredicted.
inline bool CopyUpToSeparator(const char*& from, const char* end, char* buffer, std::size_t& used,
                              std::size_t limit) {
  constexpr auto kStep = static_cast<std::ptrdiff_t>(RowFormatter::kCopyStep);
  while (end - from >= kStep && used <= limit) {
    const std::uint32_t mask = scan::SeparatorMask32(from);
    std::memcpy(buffer + used, from, RowFormatter::kCopyStep);
    if (mask != 0) {
      used += static_cast<std::size_t>(std::countr_zero(mask));
      return true;
    }
    used += RowFormatter::kCopyStep;
    from += kStep;
  }
  return false;
}

}  // namespace

RowFormatter::RowFormatter(const CellArena& arena, const std::vector<Column>& columns,
                           std::size_t colCount, char* buffer, std::size_t capacity)
    : arena_(arena), columns_(columns), colCount_(colCount), buffer_(buffer), capacity_(capacity) {}

void RowFormatter::Format(std::size_t firstRow, std::size_t endRow) {
  const std::size_t stored = columns_.size();
  const Column* const columns = columns_.data();
  for (std::size_t row = firstRow; row < endRow; ++row) {
    row_ = row;
    rowStart_ = used_;
    // The usual cell, one of the loaded block of the cell before, is copied
    // kCopyStep bytes at a time up to its separator (the buffer has room
    // for them past its capacity). It works on locals, since a byte stored
    // into the buffer could be any member; any other cell goes the long
    // way, through the members.
    char* const buffer = buffer_;
    const std::size_t capacity = capacity_;
    std::size_t used = used_;
    const char* spanData = spanData_;
    std::uint32_t spanBase = spanBase_;
    std::uint32_t spanSize = spanSize_;
    for (std::size_t c = 0; c < stored; ++c) {
      const Column& column = columns[c];
      const CellHandle cell = row < column.size ? column.cells[row] : kEmptyCell;
      const std::uint32_t offset = cell - spanBase;  // wraps for cells of other blocks
      if (offset < spanSize) {
        const char* from = spanData + offset;
        const char* const end = spanData + spanSize;
        if (!CopyUpToSeparator(from, end, buffer, used, capacity)) {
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
      if (c + 1 < colCount_) {
        if (used >= capacity) {
          used_ = used;
          Full();
          used = used_;
        }
        buffer[used++] = kTab;
      }
    }
    used_ = used;
    // Columns beyond the stored ones hold no text: only their tabs.
    for (std::size_t c = stored; c + 1 < colCount_; ++c) AppendByte(kTab);
    AppendByte(kCarriageReturn);
    AppendByte(kLineFeed);
  }
}

void RowFormatter::AppendCell(CellHandle cell) {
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

void RowFormatter::AppendLoaded(const char* from, const char* end) {
  // The buffer has room for kCopyStep bytes past its capacity. The last
  // bytes of a block are copied one by one: nothing may be read past its end.
  for (;;) {
    if (used_ >= capacity_) Full();
    if (CopyUpToSeparator(from, end, buffer_, used_, capacity_)) return;
    if (end - from < static_cast<std::ptrdiff_t>(kCopyStep)) break;
  }
  for (; from < end && !scan::IsSeparator(*from); ++from) AppendByte(*from);
}

void RowFormatter::AppendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ >= capacity_) Full();
    const std::size_t part = std::min(bytes.size(), capacity_ - used_);
    std::memcpy(buffer_ + used_, bytes.data(), part);
    used_ += part;
    bytes.remove_prefix(part);
  }
}

}  // namespace o2t
