// Writing the extent of a table in the table file form, for SaveTableFile.
#include "table/TableWriter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/InOutError.h"
#include "table/ByteScan.h"

namespace o2t {

namespace {

constexpr char kTab = '\t';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
// Writes start with a small block, so that saving a small table costs no
// large buffer, and double it up to the full size as the table goes on.
constexpr std::size_t kFirstWriteBlock = 64 * 1024;
constexpr std::size_t kWriteBlock = 1 << 20;

}  // namespace

TableWriter::TableWriter(const TCellTable& table, OutputFile& out)
    : table_(table),
      arena_(*table.arena_),
      out_(out),
      buffer_(std::make_unique_for_overwrite<char[]>(kFirstWriteBlock + scan::kWidth)),
      block_(kFirstWriteBlock) {}

void TableWriter::Write() {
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
  // Copied 16 bytes at a time up to the separator that ends the cell; the
  // buffer has room for 16 bytes past its block size. The last bytes of a
  // block are copied one by one: nothing may be read past its end.
  const char* from = spanData_ + (cell - spanBase_);
  const char* const end = spanData_ + spanSize_;
  while (end - from >= static_cast<std::ptrdiff_t>(scan::kWidth)) {
    if (used_ >= block_) Flush();
    const std::uint32_t mask = scan::SeparatorMask(from);
    std::memcpy(buffer_.get() + used_, from, scan::kWidth);
    if (mask != 0) {
      used_ += scan::LowestBit(mask);
      return;
    }
    used_ += scan::kWidth;
    from += scan::kWidth;
  }
  for (; from < end && !scan::IsSeparator(*from); ++from) AppendByte(*from);
}

void TableWriter::AppendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ >= block_) Flush();
    const std::size_t part = std::min(bytes.size(), block_ - used_);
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
  if (block_ < kWriteBlock) {
    block_ *= 2;
    buffer_ = std::make_unique_for_overwrite<char[]>(block_ + scan::kWidth);
  }
}

}  // namespace o2t
