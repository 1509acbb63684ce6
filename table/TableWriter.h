// Writing the extent of a table in the table file form, for SaveTableFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/FileSystem.h"
#include "table/CellTable.h"

namespace o2t {

// Writes the extent of a table in the file form through a small buffer
// that it reuses. Raises EInOutError on a failed write.
class TableWriter {
 public:
  TableWriter(const TCellTable& table, OutputFile& out);
  void Write();

 private:
  void AppendCell(CellHandle cell);
  // The bytes from `from` up to the first separator or `end`.
  void AppendLoaded(const char* from, const char* end);
  void AppendByte(char byte) {
    if (used_ >= kBlock) Flush();
    buffer_[used_++] = byte;
  }
  void AppendBytes(std::string_view bytes);
  void Flush();

  const TCellTable& table_;
  const CellArena& arena_;
  OutputFile& out_;
  // Bytes written at a time: few enough that the buffer stays in the cache
  // while the system copies it, and that a run of many small tables takes
  // the same small buffer from the heap for each.
  static constexpr std::size_t kBlock = 64 * 1024;
  std::unique_ptr<char[]> buffer_;  // with room for 16 bytes past kBlock
  std::size_t used_ = 0;
  // The loaded block of the last cell written.
  const char* spanData_ = nullptr;
  std::uint32_t spanBase_ = 0;
  std::uint32_t spanSize_ = 0;
};

}  // namespace o2t
