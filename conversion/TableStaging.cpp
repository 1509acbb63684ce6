// Staging: each table read, converted and written to a staged file beside
// it; and what a run that stops before its commit removes of that.
#include <memory>

#include "conversion/ColumnLayout.h"
#include "conversion/ConversionRun.h"
#include "conversion/DigestingFiles.h"
#include "conversion/FailureNotes.h"
#include "conversion/RunProgress.h"
#include "conversion/WorkFiles.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "table/TableFile.h"

namespace o2t {

void ConversionRun::ConvertTable(const std::string& name) {
  // Blank the source within its extent, which is all a load writes to, and
  // narrow both tables; the load and the layout grow them again.
  for (std::int32_t column = 0; column < source_.ColCount(); ++column) source_.ClearColumn(column);
  source_.SetColCount(1);
  target_.SetColCount(1);
  LoadTableFile(DataDirectory(), name, source_, &progressFiles_);
  target_.SetRowCount(source_.RowCount());
  ApplyColumnLayout(source_, target_, name);
  target_.SetFixedCols(source_.FixedCols());
  target_.SetFixedRows(source_.FixedRows());
  target_.SetColCount(source_.ColCount());
  target_.SetRowCount(source_.RowCount());
}

void ConversionRun::StageTable(CommitEntry& entry, std::size_t index, std::uint64_t bytes) {
  if (progress_ != nullptr) progress_->TableStarted(index, entry.original, bytes);
  const std::string_view separator = separator_;
  Noted([&] { return DataFileNote(separator, entry.original, step::kReadTable); },
        [&] { ConvertTable(entry.original); });
  const bool digests = progress_ != nullptr && progress_->WantsDigests();
  // A preview writes into nothing: no bytes move.
  DigestingFiles digesting(preview_ ? nullptr : &progressFiles_, digests);
  Noted([&] { return DataFileNote(separator, entry.original, step::kWriteStaged); },
        [&] {
          // New, under its own name: nothing to rename; the sync of the data
          // directory before the journal makes it durable. The leftovers
          // are gone by now: whatever took the name since is not the run's.
          std::unique_ptr<OutputFile> out;
          const ErrorCode code =
              DataDirectory().CreateNew(entry.staged, Durability::kDeferred, out);
          if (code != kOk) throw EInOutError(code == kAlreadyExists ? kAccessDenied : code);
          SaveOpenTableFile(WrappedBy(&digesting, std::move(out)), target_);
        });
  entry.print = CommitEntry::Print{digesting.LastWritten().Size(), digesting.LastWritten().Value()};
  // The original is replaced only at the commit; a table that could not be
  // written over then must stop the run now, while nothing has changed.
  if (const ErrorCode code = DataDirectory().CheckReplaceable(entry.original); code != kOk) {
    throw WithProtectionCause(
        EInOutError(code, DataFileNote(separator, entry.original, step::kReplaceTable)),
        entry.original);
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
      facts.sha256Before = Sha256OfTable(DataDirectory(), entry.original, &progressFiles_);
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
  Directory& dataDir = DataDirectory();
  const std::string journalName(kJournalName);
  std::unique_ptr<InputFile> journal;
  if (dataDir.Remove(journalName) != kOk &&
      dataDir.OpenForReading(journalName, journal) != kFileNotFound) {
    return;
  }
  // Files left here are removed by the next start.
  for (const CommitEntry& entry : staged) dataDir.Remove(entry.staged);
}

}  // namespace o2t
