// What a start of the converter would do to a base, without changing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "conversion/ColumnLayout.h"
#include "conversion/Journal.h"
#include "conversion/PreviewFileSystem.h"
#include "conversion/RunAccount.h"

namespace o2t {

class FileSystem;
class RunProgress;

// What a start of the converter would do to a base, found out by reading
// everything a real start reads and changing nothing.
struct DryRunReport {
  enum class Verdict {
    kConverts,             // the base would be converted
    kFinishesInterrupted,  // an interrupted commit would be finished
    kRefused,              // the base carries the marker
    kStops,                // the run would stop on `stop`
  };
  using Table = RunAccount::Table;
  struct Problem {
    std::string table;  // empty for the base as a whole
    std::exception_ptr error;
  };

  Verdict verdict = Verdict::kConverts;
  // The error the real run would stop with (kStops only).
  std::exception_ptr stop;
  // Whether the run would read the tables at all: not when it stops before
  // (another start holds the base, no data directory, a legacy file that
  // cannot take its new name, no template).
  bool tablesRead = false;
  // Another start, or another program, holds the base: the start would
  // touch nothing.
  bool busy = false;

  // Paths as the run spells them.
  std::string dataDir;
  std::vector<PreviewFileSystem::Move> legacyMoves;
  std::vector<std::string> legacyRemovals;
  // Work files of an interrupted run that the run would remove first.
  std::vector<std::string> leftoverRemovals;
  // The tables an interrupted commit lists (kFinishesInterrupted).
  std::vector<CommitEntry> interrupted;

  std::size_t tablesListed = 0;
  std::vector<Table> tables;  // those read and converted, in listing order
  std::optional<std::uint64_t> spaceNeeded;
  std::optional<std::uint64_t> spaceAvailable;
  // Every problem the run would stop on, the first being `stop`.
  std::vector<Problem> problems;

  std::string backupDir;
  bool removesBackup = false;
  std::string markerFile;
  std::string templatePath;
  std::string templateTarget;
  std::optional<std::uint64_t> templateBytes;  // none when it is missing

  // Changes the preview was asked for and refused: none, unless the run
  // went further than a preview may.
  std::size_t refusedChanges = 0;
};

// Previews the start of the converter for the base of `fs`'s program
// directory: the legacy names, then what the conversion run would do, with
// `templatePath` as the template. Nothing on `fs` is changed: every change is
// made in a PreviewFileSystem over it. `progress`, when given, hears of the
// tables as they are read.
DryRunReport PreviewStart(FileSystem& fs, const std::string& templatePath,
                          RunProgress* progress = nullptr);

}  // namespace o2t
