// The notifications a front end receives while a conversion runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/ColumnLayout.h"

namespace o2t {

class EInOutError;

// A column of a table that its layout does not carry over.
struct DroppedColumn {
  std::int32_t index = 0;  // in the source, from 0
  std::string header;      // its cell in the first row, as in the file
  std::uint64_t lost = 0;  // its cells below the first row that are not empty
};

// What became of one table file: what was read and what its conversion
// holds.
struct TableFacts {
  std::string_view name;  // as listed, without the directory
  ColumnLayout layout = ColumnLayout::kGeneral;
  std::int32_t columnsBefore = 0;
  std::int32_t columnsAfter = 0;
  std::int32_t rows = 0;
  std::uint64_t bytes = 0;       // size of the original
  std::uint64_t bytesAfter = 0;  // size of the conversion
  // Only where the progress wants the account (RunProgress::WantsAccount).
  std::vector<DroppedColumn> dropped;
  // SHA-256 of the original and of the conversion, in hexadecimal; only
  // where the progress wants digests (RunProgress::WantsDigests).
  std::string sha256Before;
  std::string sha256After;
};

// The files of a directory tree and their bytes.
struct TreeFacts {
  std::uint64_t files = 0;  // every entry that is no directory, links included
  std::uint64_t bytes = 0;  // of the regular files
};

// Watches a conversion run as it goes, on the run's own thread. Every call
// is a notification; none may change the base or throw an EInOutError of
// its own. A front end shows progress with it, and the window program lets
// its window answer in between.
class RunProgress {
 public:
  virtual ~RunProgress() = default;

  // Whether the run should find out, for the account of what a conversion
  // drops, what it would not otherwise: the lost cells of each dropped
  // column, the rows of the legacy tables removed, the files of the backup
  // directory. It costs a pass over each.
  virtual bool WantsAccount() const { return false; }
  // Whether each table's facts should carry the SHA-256 of its bytes before
  // and after. It costs a second read of each original.
  virtual bool WantsDigests() const { return false; }

  // A legacy file of the data directory took its new name.
  virtual void LegacyFileRenamed(std::string_view /*from*/, std::string_view /*to*/) {}
  // A legacy table of `rows` lines was removed (rows only with the account).
  virtual void LegacyTableRemoved(std::string_view /*name*/, std::uint64_t /*rows*/) {}
  // The template, of `bytes` bytes, was read.
  virtual void TemplateRead(std::uint64_t /*bytes*/) {}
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
  // The backup directory, about to be removed, holds this (with the
  // account only).
  virtual void BackupMeasured(const TreeFacts& /*facts*/) {}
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
