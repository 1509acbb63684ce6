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

// Bytes written at a time. The system's cost of a write falls with its
// size, as the page cache takes larger pieces of a file at once: a table of
// 200 MB was saved 20% faster in blocks of 256 KB than of 64 KB (1 MB gained
// little more and took another 3 MB of memory with the second thread's
// buffers).
inline constexpr std::size_t kSaveBlock = std::size_t{256} << 10;
// The buffer of a run of rows that the second thread puts, sized for about
// a block: a run that outgrows it ends at the row that did, and the writing
// thread puts the rest of the run's rows.
inline constexpr std::size_t kSaveRunBuffer = 4 * kSaveBlock;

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
