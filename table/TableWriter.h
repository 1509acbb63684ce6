// Writing the extent of a table in the table file form, for SaveTableFile.
#pragma once

#include <cstddef>

#include "platform/FileSystem.h"
#include "table/CellTable.h"

namespace o2t {

// From this many cells of the extent on, a second thread puts most runs of
// rows in the file form while this one writes.
// (A table of a megabyte holds about as many.)
inline constexpr std::size_t kTwoThreadSave = std::size_t{1} << 16;

// Writes the extent of a table in the file form through small buffers that
// it reuses. Every write is made on the calling thread, in order. Raises
// EInOutError on a failed write.
class TableWriter {
 public:
  TableWriter(const TCellTable& table, OutputFile& out,
              std::size_t twoThreadsFrom = kTwoThreadSave);
  void Write();

 private:
  const TCellTable& table_;
  OutputFile& out_;
  std::size_t twoThreadsFrom_;
};

}  // namespace o2t
