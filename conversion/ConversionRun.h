// The conversion of a whole base, all or nothing, and the finishing of an interrupted one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/BaseLocations.h"
#include "conversion/ColumnLayout.h"
#include "conversion/Journal.h"
#include "conversion/ProgressFiles.h"
#include "platform/Directory.h"
#include "platform/ErrorCodes.h"
#include "platform/InOutError.h"
#include "table/CellTable.h"

namespace o2t {

class FileSystem;
class RunProgress;
struct DirectoryEntry;
struct DroppedColumn;

// The conversion of a base, without any user interface. Failures raise
// EInOutError with the code of the file-system failure; a failure of an
// operation that reports no code (listing the data directory, removing the
// backup directory or a file of the run's own) raises code 5.
//
// The base converts all at once or not at all: every converted table is
// first staged beside its original; only when all of them are staged and on
// disk does a journal list them, and then each is put in place by one
// rename. A start that finds the journal finishes what it lists, so a base
// is never left half converted, whatever fails or stops the process.
class ConversionRun {
 public:
  // Each table is read into `source` and converted into `target`.
  // `templatePath` is the file that replaces the data directory's
  // "MaskObj.dat" at the end; it is read before anything changes, and a run
  // without it stops there.
  ConversionRun(FileSystem& fs, const BaseLocations& locations, TCellTable& source,
                TCellTable& target, std::string templatePath);

  // Finishes the run of an earlier start that stopped after it began to put
  // converted tables in place. False when there is no such run.
  bool FinishInterruptedRun();

  // Whether an earlier start left a commit to finish.
  bool HasInterruptedRun();
  // Whether the data directory carries the marker of a converted base: a
  // file of its name, whatever its date.
  bool BaseIsConverted();

  // Converts every table file of the data directory, then removes the
  // backup directory, creates the marker and copies the template.
  void ConvertBase();

  // Why the template, read at the start, was not copied at the end of the
  // run, or kOk. A failed copy never stops the run: every table is safe by
  // then.
  ErrorCode TemplateFailure() const { return templateFailure_; }
  // What the finishing, once every table was in place, could not remove
  // (the backup directory, a leftover work file), each naming the entry:
  // the base is converted all the same.
  const std::vector<EInOutError>& FinishWarnings() const { return finishWarnings_; }

  // Told of every step as the run goes; none by default.
  void SetProgress(RunProgress* progress) {
    progress_ = progress;
    progressFiles_ = ProgressFiles(progress);
  }
  // Makes ConvertBase a preview: it reads and converts every table and makes
  // every check of the real run, but goes no further than staging, which
  // the file system given (one that writes nothing) takes. Instead of
  // stopping at the first problem it tells the progress of each and goes
  // on; at the end it raises the first, the one the real run would stop on.
  void SetPreview(bool preview) { preview_ = preview; }

 private:
  // The data directory, held from the first call on; null when it cannot
  // be opened (asked again at the next call).
  Directory* HeldDataDirectory();
  // The same, or the stop of a base without its data directory.
  Directory& DataDirectory();
  // The program's directory, which holds "BackUp": held from the first
  // call on, as the data directory is, or the stop of a base without it.
  Directory& BaseDirectory();
  // The names of the marker in the data directory and of the backup
  // directory in the program's.
  std::string MarkerName() const;
  std::string BackupName() const;
  // Whether the backup directory may be there (a link to one followed):
  // false only when it is known to be missing or no directory, so that a
  // failed look never passes for its absence.
  bool BackupMayExist();
  std::string JournalPath() const;
  // Reads the template, or stops the start with why it cannot be.
  void ReadTemplateFirst();
  // Gives a failure to write over a table the attribute that caused it.
  EInOutError WithProtectionCause(EInOutError error, const std::string& name);
  // The note of a failure to create the marker.
  std::string MarkerNote() const;
  // Refuses, before anything is read or written, an entry that is not a file
  // on disk and a base whose converted tables cannot fit beside it. Returns
  // the size of each table (in a preview, none for a table it refused).
  std::vector<std::optional<std::uint64_t>> CheckTables(const std::vector<DirectoryEntry>& tables);
  // Runs `check`. In a preview, an EInOutError it raises is told to the
  // progress, the first kept for the end, and the run goes on: false then.
  bool Checked(std::string_view table, const std::function<void()>& check);
  // What would fail after the tables are in place, checked while nothing
  // has changed: the marker and the removal of the backup directory.
  void CheckFinish();
  // Reads the table `name` of the data directory into the source table and
  // builds its conversion in the target table.
  void ConvertTable(const std::string& name);
  // Converts the table and writes its conversion to the staged file.
  // Takes the print of the staged file into `entry`.
  void StageTable(CommitEntry& entry, std::size_t index, std::uint64_t bytes);
  // The source table's columns that `layout` drops, with their lost cells.
  std::vector<DroppedColumn> DroppedColumnsOf(ColumnLayout layout) const;
  // Removes what the staging wrote, unless the journal is already there.
  void AbandonStaging(const std::vector<CommitEntry>& staged);
  // Puts the staged files in place; with `resuming`, a staged file that is
  // gone has been put in place by the interrupted run if its table holds
  // the staged bytes now.
  void PutInPlace(const std::vector<CommitEntry>& entries, bool resuming);
  bool HoldsStagedBytes(const CommitEntry& entry);
  // Refuses two tables that the file system takes for one name.
  void CheckNamesDistinct(const std::vector<DirectoryEntry>& tables) const;
  // The steps after the tables: backup, marker, template, clean-up.
  void FinishBase();
  // Stops the start when a staged file named by the journal is not the
  // program's own (Directory::CheckOwnWorkFile: 5, with a note), or does
  // not hold what the journal says it holds (31, naming it).
  void CheckStagedFiles(const std::vector<CommitEntry>& entries);

  FileSystem& fs_;
  const BaseLocations& locations_;
  // What the notes put between "DBF" and a name: shown text, not a path.
  std::string separator_;
  std::unique_ptr<Directory> dataDir_;
  std::unique_ptr<Directory> baseDir_;
  TCellTable& source_;
  TCellTable& target_;
  std::string templatePath_;
  std::string templateBytes_;
  ErrorCode templateFailure_ = kOk;
  std::vector<EInOutError> finishWarnings_;
  RunProgress* progress_ = nullptr;
  // Wraps every file the run opens, to tell the progress of its bytes.
  ProgressFiles progressFiles_;
  bool preview_ = false;
  std::exception_ptr firstProblem_;
};

}  // namespace o2t
