// The conversion of a whole base: staging every table, the journal and the commit.
#include "conversion/ConversionRun.h"

#include <map>
#include <utility>

#include "conversion/BackupRemovalNote.h"
#include "conversion/ColumnLayout.h"
#include "conversion/DigestingFileSystem.h"
#include "conversion/FailureNotes.h"
#include "conversion/RunProgress.h"
#include "conversion/TableNameChecks.h"
#include "conversion/TemplateCopy.h"
#include "conversion/TreeMeasure.h"
#include "conversion/WorkFiles.h"
#include "platform/FileSystem.h"
#include "platform/HeldFileRetry.h"
#include "platform/InOutError.h"
#include "platform/TextEncoding.h"
#include "table/TableFile.h"

namespace o2t {

ConversionRun::ConversionRun(FileSystem& fs, const BaseLocations& locations, TCellTable& source,
                             TCellTable& target, std::string templatePath)
    : fs_(fs),
      locations_(locations),
      source_(source),
      target_(target),
      templatePath_(std::move(templatePath)) {}

bool ConversionRun::WindowsNames() const { return fs_.Separator() == "\\"; }

void ConversionRun::ReadTemplateFirst() {
  ReadTemplate(fs_, templatePath_, templateBytes_);
  if (progress_ != nullptr) progress_->TemplateRead(templateBytes_.size());
}

EInOutError ConversionRun::WithProtectionCause(EInOutError error, const std::string& path) {
  FileFacts facts;
  if (error.Code() != kAccessDenied || fs_.InspectFile(path, facts) != kOk) return error;
  if (!facts.isDiskFile) return error.SetCause(FailureCause::kNotADiskFile);
  // A file may carry several: the line names the first, the next start
  // the next.
  if (facts.readOnly) return error.SetCause(FailureCause::kReadOnly);
  if (facts.hidden) return error.SetCause(FailureCause::kHidden);
  if (facts.system) return error.SetCause(FailureCause::kSystem);
  return error;
}

std::string ConversionRun::MarkerNote() const {
  return DataFileNote(fs_.Separator(),
                      std::string_view(locations_.markerFile).substr(locations_.dataDir.size()),
                      step::kCreateMarker);
}

std::string ConversionRun::JournalPath() const {
  return locations_.dataDir + std::string(kJournalName);
}

bool ConversionRun::HasInterruptedRun() {
  FileFacts facts;
  return fs_.InspectFile(JournalPath(), facts) == kOk;
}

bool ConversionRun::BaseIsConverted() {
  // Whatever its date: copy tools and archives that lose times give the
  // marker 1970, and converting a base twice shifts every column again.
  FileFacts facts;
  return fs_.InspectFile(locations_.markerFile, facts) == kOk &&
         !fs_.DirectoryExists(locations_.markerFile);
}

void ConversionRun::ConvertBase() {
  const std::string& dataDir = locations_.dataDir;
  // Without its data directory this is no base: stop before removing
  // anything, the backup directory included.
  if (!fs_.DirectoryExists(dataDir)) {
    throw EInOutError(kPathNotFound, BaseNote("DBF", step::kOpenDataDir));
  }
  // Without the template "MaskObj.dat" would keep the old product's rows
  // for good, the marker refusing every later start.
  ReadTemplateFirst();
  // What a run stopped while staging left behind is incomplete: discard it.
  RemoveLeftoverWorkFiles(fs_, dataDir);

  // A listing that fails must not pass for an empty one: the base would be
  // marked as converted with its tables untouched.
  std::vector<DirectoryEntry> tables;
  if (!fs_.ListDirectory(dataDir, ".dat", tables)) {
    throw EInOutError(kAccessDenied, BaseNote("DBF", step::kListTables));
  }
  if (progress_ != nullptr) progress_->TablesListed(tables.size());

  Checked({}, [&] { CheckNamesDistinct(tables); });
  Checked({}, [&] { CheckTableNames(fs_, dataDir, tables); });
  const std::vector<std::optional<std::uint64_t>> sizes = CheckTables(tables);

  std::vector<CommitEntry> staged;
  staged.reserve(tables.size());
  try {
    for (std::size_t index = 0; index < tables.size(); ++index) {
      staged.push_back({StagedFileName(staged.size()), tables[index].name});
      // A preview never reads an entry it found to be no file on disk.
      if (!sizes[index]) continue;
      Checked(tables[index].name, [&] { StageTable(staged.back(), index, *sizes[index]); });
    }
    CheckFinish();
    // A preview ends here, with the problem the real run would stop on.
    if (preview_) {
      if (firstProblem_) std::rethrow_exception(firstProblem_);
      return;
    }
    // The last table's cells may still show the bytes of its file, which
    // the commit replaces.
    KeepCellsThroughReplacement(source_);
    if (const ErrorCode code = fs_.FlushDirectory(dataDir); code != kOk) {
      throw EInOutError(code, BaseNote("DBF", step::kFlush));
    }
    // The commit goes through the directories opened at the start: one of
    // them renamed, removed or swapped for another since would take it
    // elsewhere.
    if (const ErrorCode code = fs_.CheckHeldDirectories(); code != kOk) {
      throw EInOutError(code, BaseNote("DBF", step::kOpenDataDir));
    }
    WriteJournal(fs_, JournalPath(), staged);
  } catch (const std::exception&) {
    if (!preview_) AbandonStaging(staged);
    throw;
  }
  PutInPlace(staged, /*resuming=*/false);
  FinishBase();
}

std::vector<std::optional<std::uint64_t>> ConversionRun::CheckTables(
    const std::vector<DirectoryEntry>& tables) {
  // The staged tables stand beside their originals until the commit; their
  // size is about that of the originals.
  std::vector<std::optional<std::uint64_t>> sizes(tables.size());
  std::uint64_t needed = 0;
  for (std::size_t index = 0; index < tables.size(); ++index) {
    const std::string& name = tables[index].name;
    Checked(name, [&] {
      FileFacts facts;
      if (const ErrorCode code = fs_.InspectFile(locations_.dataDir + name, facts); code != kOk) {
        throw EInOutError(code, DataFileNote(fs_.Separator(), name, step::kReadTable));
      }
      // A FIFO would block the run, a device feed it without end.
      if (!facts.isDiskFile) {
        throw EInOutError(kAccessDenied, DataFileNote(fs_.Separator(), name, step::kNotADiskFile))
            .SetCause(FailureCause::kNotADiskFile);
      }
      sizes[index] = facts.size;
      needed += facts.size;
    });
  }
  Checked({}, [&] {
    Noted([] { return BaseNote("DBF", step::kCheckFreeSpace); },
          [&] {
            std::uint64_t available = 0;
            if (const ErrorCode code = fs_.FreeSpace(locations_.dataDir, available); code != kOk) {
              throw EInOutError(code);
            }
            if (progress_ != nullptr) progress_->SpaceChecked(needed, available);
            if (needed > available) throw ENotEnoughSpace(needed, available);
          });
  });
  return sizes;
}

bool ConversionRun::Checked(std::string_view table, const std::function<void()>& check) {
  if (!preview_) {
    check();
    return true;
  }
  try {
    check();
    return true;
  } catch (const EInOutError& error) {
    if (progress_ != nullptr) progress_->ProblemFound(table, error);
    if (!firstProblem_) firstProblem_ = std::current_exception();
  }
  return false;
}

void ConversionRun::CheckFinish() {
  Checked({}, [&] {
    if (const ErrorCode code = fs_.CheckReplaceable(locations_.markerFile); code != kOk) {
      throw EInOutError(code, MarkerNote());
    }
  });
  if (fs_.DirectoryExists(locations_.backupDir)) {
    Checked({}, [&] {
      if (const ErrorCode code = fs_.CheckTreeRemovable(locations_.backupDir); code != kOk) {
        throw EInOutError(code, BackupRemovalNote(fs_, locations_.backupDir));
      }
    });
    if (progress_ != nullptr && progress_->WantsAccount()) {
      progress_->BackupMeasured(
          MeasureTree(fs_, locations_.backupDir + std::string(fs_.Separator())));
    }
  }
}

void ConversionRun::ConvertTable(const std::string& name) {
  // Blank the source within its extent, which is all a load writes to, and
  // narrow both tables; the load and the layout grow them again.
  for (std::int32_t column = 0; column < source_.ColCount(); ++column) source_.ClearColumn(column);
  source_.SetColCount(1);
  target_.SetColCount(1);
  LoadTableFile(fs_, locations_.dataDir + name, source_);
  target_.SetRowCount(source_.RowCount());
  ApplyColumnLayout(source_, target_, name);
  target_.SetFixedCols(source_.FixedCols());
  target_.SetFixedRows(source_.FixedRows());
  target_.SetColCount(source_.ColCount());
  target_.SetRowCount(source_.RowCount());
}

void ConversionRun::StageTable(CommitEntry& entry, std::size_t index, std::uint64_t bytes) {
  if (progress_ != nullptr) progress_->TableStarted(index, entry.original, bytes);
  const std::string_view separator = fs_.Separator();
  Noted([&] { return DataFileNote(separator, entry.original, step::kReadTable); },
        [&] { ConvertTable(entry.original); });
  const bool digests = progress_ != nullptr && progress_->WantsDigests();
  DigestingFileSystem digesting(fs_, digests);
  Noted([&] { return DataFileNote(separator, entry.original, step::kWriteStaged); },
        [&] {
          SaveTableFile(digesting, locations_.dataDir + entry.staged, target_,
                        Durability::kDeferred);
        });
  entry.print = CommitEntry::Print{digesting.LastWritten().Size(), digesting.LastWritten().Value()};
  // The original is replaced only at the commit; a table that could not be
  // written over then must stop the run now, while nothing has changed.
  if (const ErrorCode code = fs_.CheckReplaceable(locations_.dataDir + entry.original);
      code != kOk) {
    throw WithProtectionCause(
        EInOutError(code, DataFileNote(separator, entry.original, step::kReplaceTable)),
        locations_.dataDir + entry.original);
  }
  if (progress_ != nullptr) {
    TableFacts facts;
    facts.name = entry.original;
    facts.layout = ChooseColumnLayout(entry.original);
    facts.columnsBefore = source_.ColCount();
    facts.columnsAfter = target_.ColCount();
    facts.rows = source_.RowCount();
    facts.bytes = bytes;
    facts.bytesAfter = entry.print->size;
    if (progress_->WantsAccount()) facts.dropped = DroppedColumnsOf(facts.layout);
    if (digests) {
      facts.sha256Before = Sha256OfFile(fs_, locations_.dataDir + entry.original);
      facts.sha256After = digesting.LastWrittenSha256();
    }
    progress_->TableDone(index, facts);
  }
  // Nothing of this table may reach the next one, whatever its width.
  target_.ClearAllCells();
}

std::vector<DroppedColumn> ConversionRun::DroppedColumnsOf(ColumnLayout layout) const {
  std::vector<DroppedColumn> dropped;
  for (const std::int32_t column : DroppedSourceColumns(layout, source_.ColCount())) {
    dropped.push_back({column, std::string(source_.GetCell(column, 0)),
                       source_.FilledCellCount(column, 1, source_.RowCount())});
  }
  return dropped;
}

void ConversionRun::AbandonStaging(const std::vector<CommitEntry>& staged) {
  // A journal whose writing reported a failure may still have reached the
  // disk; while one exists, the staged files are what it needs to finish.
  std::unique_ptr<InputFile> journal;
  if (fs_.DeleteFile(JournalPath()) == false &&
      fs_.OpenInput(JournalPath(), journal) != kFileNotFound) {
    return;
  }
  // Files left here are removed by the next start.
  for (const CommitEntry& entry : staged) fs_.DeleteFile(locations_.dataDir + entry.staged);
}

void ConversionRun::PutInPlace(const std::vector<CommitEntry>& entries, bool resuming) {
  // The journal can redo every rename, so they reach the disk together, by
  // the one flush of FinishBase before the journal may go.
  if (progress_ != nullptr) progress_->CommitStarted(entries.size());
  // The interrupted run made the marker only once every table was in place
  // (the template may have replaced one of them since).
  const bool markerMade = resuming && BaseIsConverted();
  for (const CommitEntry& entry : entries) {
    // A scanner may be looking at the staged file, just written, or at the
    // table: a hold of a moment is waited out.
    const ErrorCode code = RetryWhileHeld(fs_, [&] {
      return fs_.ReplaceFile(locations_.dataDir + entry.staged, locations_.dataDir + entry.original,
                             Durability::kDeferred);
    });
    if (code == kOk) continue;
    // The interrupted run put it in place, unless something else took the
    // staged file away: then this table may still be in its old layout, and
    // the base must not be marked converted.
    if (resuming && code == kFileNotFound && (markerMade || HoldsStagedBytes(entry))) continue;
    throw EInOutError(code, DataFileNote(fs_.Separator(), entry.original, step::kReplaceTable));
  }
}

void ConversionRun::CheckNamesDistinct(const std::vector<DirectoryEntry>& tables) const {
  // Only where names are the system's own, which are one name to Windows
  // whatever their letter case (a directory of a case-sensitive system
  // shown through it may still hold both): one would take the other's place.
  if (!WindowsNames()) return;
  std::map<std::string, const std::string*> seen;
  for (const DirectoryEntry& table : tables) {
    const auto [at, added] = seen.emplace(FoldLetterCase(table.name), &table.name);
    if (!added) {
      throw EInOutError(kAlreadyExists, DataFilePath(fs_.Separator(), *at->second) + " и " +
                                            DataFilePath(fs_.Separator(), table.name) +
                                            ": одно имя для Windows, переименуйте одну из таблиц");
    }
  }
}

void ConversionRun::FinishBase() {
  const std::string& backupDir = locations_.backupDir;
  // A backup directory that survives would stay for good once the marker
  // exists: the journal keeps the base unfinished until it is gone. An
  // indexer may be looking at one of its files for a moment.
  if (fs_.DirectoryExists(backupDir)) {
    const ErrorCode code = RetryWhileHeld(fs_, [&] { return fs_.DeleteDirectoryTree(backupDir); });
    if (code != kOk && fs_.DirectoryExists(backupDir)) {
      throw EInOutError(code, BackupRemovalNote(fs_, backupDir));
    }
  }
  // One flush of the base directory puts the renames of the commit and the
  // removal of the backup directory (of this start or an interrupted one)
  // on disk before the journal's removal can get there: a flush of the data
  // directory alone would let the backup directory come back after a power
  // cut, with no journal left to remove it again.
  const std::string baseDir = backupDir.substr(0, backupDir.rfind(fs_.Separator()) + 1);
  if (const ErrorCode code = fs_.FlushDirectory(baseDir); code != kOk) {
    throw EInOutError(code, BaseNote("DBF", step::kFlush));
  }
  if (const ErrorCode code =
          RetryWhileHeld(fs_, [&] { return fs_.CreateEmptyFile(locations_.markerFile); });
      code != kOk) {
    throw EInOutError(code, MarkerNote());
  }
  // Every table is safe by now: a template that cannot be copied leaves
  // "MaskObj.dat" as converted and must not keep the base unfinished.
  templateFailure_ = CopyTemplate(fs_, templateBytes_, locations_.dataDir + "MaskObj.dat");
  RemoveLeftoverWorkFiles(fs_, locations_.dataDir);
  // A scanner may be looking at the journal too, written at the commit.
  if (const ErrorCode code =
          RetryWhileHeld(fs_, [&] { return fs_.DeleteFile(JournalPath()) ? kOk : kAccessDenied; });
      code != kOk) {
    throw EInOutError(code, DataFileNote(fs_.Separator(), kJournalName, step::kRemoveJournal));
  }
  if (progress_ != nullptr) progress_->CommitDone();
}

}  // namespace o2t
