// The notifications a front end receives while a conversion runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "conversion/ColumnLayout.h"

namespace o2t {

class EInOutError;

// What became of one table file: what was read and what its conversion
// holds.
struct TableFacts {
  std::string_view name;  // as listed, without the directory
  ColumnLayout layout = ColumnLayout::kGeneral;
  std::int32_t columnsBefore = 0;
  std::int32_t columnsAfter = 0;
  std::int32_t rows = 0;
  std::uint64_t bytes = 0;  // size of the original
};

// Watches a conversion run as it goes, on the run's own thread. Every call
// is a notification; none may change the base or throw an EInOutError of
// its own. A front end shows progress with it, and the window program lets
// its window answer in between.
class RunProgress {
 public:
  virtual ~RunProgress() = default;

  // The tables of the data directory are listed.
  virtual void TablesListed(std::size_t /*count*/) {}
  // The tables hold `needed` bytes together, with `available` bytes free
  // beside them.
  virtual void SpaceChecked(std::uint64_t /*needed*/, std::uint64_t /*available*/) {}
  // Table number `index` (from 0), of `bytes` bytes, is about to be read
  // and converted.
  virtual void TableStarted(std::size_t /*index*/, std::string_view /*name*/,
                            std::uint64_t /*bytes*/) {}
  // Bytes of a table read or written since the last call: called often
  // during long reads and writes.
  virtual void DataMoved(std::uint64_t /*bytes*/) {}
  // The table's conversion is ready to be put in place.
  virtual void TableDone(std::size_t /*index*/, const TableFacts& /*facts*/) {}
  // The converted tables are being put in place (also when a start finishes
  // an interrupted run); the base is finished next.
  virtual void CommitStarted(std::size_t /*tables*/) {}
  virtual void CommitDone() {}

  // Only in a preview: a problem on which the real run would stop, for the
  // table `table` (empty when it concerns the base as a whole). The preview
  // goes on to find the others.
  virtual void ProblemFound(std::string_view /*table*/, const EInOutError& /*error*/) {}
};

}  // namespace o2t
