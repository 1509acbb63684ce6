// Putting rows of a table in the table file form into a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "table/CellArena.h"

namespace o2t {

// Puts rows of a table, in the file form, into a buffer of a fixed size
// that the caller owns, and calls Full when that has no room left.
class RowFormatter {
 public:
  // The handles of a stored column, so that a row reads them directly.
  struct Column {
    const CellHandle* cells = nullptr;
    std::size_t size = 0;
  };
  // Bytes of a cell copied at a time: the buffer must have room for this
  // many past `capacity`.
  static constexpr std::size_t kCopyStep = 32;
  RowFormatter(const CellArena& arena, const std::vector<Column>& columns, std::size_t colCount,
               char* buffer, std::size_t capacity);
  RowFormatter(const RowFormatter&) = delete;
  RowFormatter& operator=(const RowFormatter&) = delete;

  // Puts the rows from `firstRow` up to `endRow`.
  void Format(std::size_t firstRow, std::size_t endRow);

  const char* Data() const { return buffer_; }
  std::size_t Used() const { return used_; }
  // Where the row being put started, while Full runs.
  std::size_t RowStart() const { return rowStart_; }
  std::size_t Row() const { return row_; }
  // Starts again at the start of the buffer.
  void Clear() { used_ = 0; }

 protected:
  ~RowFormatter() = default;
  // The buffer is full: Clear it, having taken its bytes, or throw.
  virtual void Full() = 0;

 private:
  void AppendCell(CellHandle cell);
  // The bytes from `from` up to the first separator or `end`.
  void AppendLoaded(const char* from, const char* end);
  void AppendByte(char byte) {
    if (used_ >= capacity_) Full();
    buffer_[used_++] = byte;
  }
  void AppendBytes(std::string_view bytes);

  const CellArena& arena_;
  const std::vector<Column>& columns_;
  std::size_t colCount_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::size_t rowStart_ = 0;
  std::size_t row_ = 0;
  // The loaded block of the last cell put.
  const char* spanData_ = nullptr;
  std::uint32_t spanBase_ = 0;
  std::uint32_t spanSize_ = 0;
};

}  // namespace o2t
