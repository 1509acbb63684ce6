// The commit: the staged files put in place and the base finished; and the
// finishing of an earlier start that stopped while it put the converted
// tables in place, what its journal says checked before it is trusted.
#include "conversion/BackupRemovalNote.h"
#include "conversion/ConversionRun.h"
#include "conversion/DigestingFiles.h"
#include "conversion/FailureNotes.h"
#include "conversion/RunProgress.h"
#include "conversion/TemplateCopy.h"
#include "conversion/WorkFiles.h"
#include "platform/FileSystem.h"
#include "platform/HeldFileRetry.h"
#include "platform/InOutError.h"

namespace o2t {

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
      return DataDirectory().Replace(entry.staged, entry.original, Durability::kDeferred);
    });
    if (code == kOk) continue;
    // The interrupted run put it in place, unless something else took the
    // staged file away: then this table may still be in its old layout, and
    // the base must not be marked converted.
    if (resuming && code == kFileNotFound && (markerMade || HoldsStagedBytes(entry))) continue;
    throw EInOutError(code, DataFileNote(separator_, entry.original, step::kReplaceTable));
  }
}

void ConversionRun::FinishBase() {
  // Every table is in place: what is left only tidies up, and nothing found
  // in the base now (another user may have put it there since the checks)
  // may keep the base from being finished, or every later start would stop
  // on it. What cannot be removed stays, told as a warning; only the
  // marker and the journal's removal, which say the base is converted,
  // stop the run. An indexer may be looking at a file of the backup
  // directory for a moment.
  Directory& base = BaseDirectory();
  Directory& dataDir = DataDirectory();
  const std::string backup = BackupName();
  if (BackupMayExist()) {
    const ErrorCode code = RetryWhileHeld(fs_, [&] { return base.RemoveTree(backup); });
    if (code != kOk && BackupMayExist()) {
      finishWarnings_.emplace_back(code, BackupRemovalNote(base, backup, separator_));
    }
  }
  // The sync of the data directory puts the renames of the commit on disk,
  // that of the program's directory the removal of the backup directory (of
  // this start or an interrupted one), both before the journal's removal
  // can get there: without the second the backup directory could come back
  // after a power cut, with no journal left to remove it again.
  for (Directory* synced : {&dataDir, &base}) {
    if (const ErrorCode code = synced->Sync(); code != kOk) {
      throw EInOutError(code, BaseNote("DBF", step::kFlush));
    }
  }
  if (const ErrorCode code = RetryWhileHeld(fs_, [&] { return dataDir.CreateEmpty(MarkerName()); });
      code != kOk) {
    throw EInOutError(code, MarkerNote());
  }
  // Every table is safe by now: a template that cannot be copied leaves
  // "MaskObj.dat" as converted and must not keep the base unfinished.
  templateFailure_ = CopyTemplate(dataDir, templateBytes_, "MaskObj.dat", &progressFiles_);
  RemoveLeftoverWorkFiles(dataDir, separator_, &finishWarnings_);
  // A scanner may be looking at the journal too, written at the commit.
  if (const ErrorCode code = RetryWhileHeld(
          fs_,
          [&] { return dataDir.Remove(std::string(kJournalName)) == kOk ? kOk : kAccessDenied; });
      code != kOk) {
    throw EInOutError(code, DataFileNote(separator_, kJournalName, step::kRemoveJournal));
  }
  if (progress_ != nullptr) progress_->CommitDone();
}

bool ConversionRun::FinishInterruptedRun() {
  std::vector<CommitEntry> entries;
  // A data directory that cannot be opened stops the start here, as the
  // conversion would stop on it: it is never taken for one without a
  // journal, whose staged files the conversion would remove.
  Directory& dataDir = DataDirectory();
  if (!ReadJournal(fs_, dataDir, JournalPath(), entries, &progressFiles_)) return false;
  Noted([&] { return DataFileNote(separator_, kJournalName, step::kReadJournal); },
        [&] { CheckJournalEntries(entries, dataDir.NamesIgnoreCase(), separator_); });
  CheckStagedFiles(entries);
  // The tables are finished only with the template that replaces one of
  // them: once marked, the base never gets it otherwise.
  ReadTemplateFirst();
  PutInPlace(entries, /*resuming=*/true);
  FinishBase();
  return true;
}

bool ConversionRun::HoldsStagedBytes(const CommitEntry& entry) {
  if (!entry.print) return false;
  ContentDigest digest;
  if (const ErrorCode code = DigestTable(DataDirectory(), entry.original, digest, &progressFiles_);
      code != kOk) {
    throw EInOutError(code, DataFileNote(separator_, entry.original, step::kReadTable));
  }
  return digest.Size() == entry.print->size && digest.Value() == entry.print->digest;
}

void ConversionRun::CheckStagedFiles(const std::vector<CommitEntry>& entries) {
  // Each staged file becomes a table: one that another user planted or may
  // have changed since stops the start before anything is put in place. A
  // missing one was put in place already.
  for (const CommitEntry& entry : entries) {
    const ErrorCode code = DataDirectory().CheckOwnWorkFile(entry.staged);
    if (code == kFileNotFound) continue;
    if (code == kAccessDenied) {
      throw EInOutError(code, DataFileNote(separator_, entry.staged, text::kStagedNotOwn));
    }
    if (code != kOk) throw EInOutError(code);
    // Nor is one put in place that is not what was staged: a write that
    // never reached the disk (a lost flush before a power cut leaves the
    // file empty under a journal that did) would replace the table with it.
    // A journal of an older version holds no print to compare.
    if (!entry.print) continue;
    ContentDigest digest;
    if (const ErrorCode read = DigestFile(DataDirectory(), entry.staged, digest, &progressFiles_);
        read != kOk) {
      throw EInOutError(read, DataFileNote(separator_, entry.staged, step::kReadStaged));
    }
    if (digest.Size() != entry.print->size || digest.Value() != entry.print->digest) {
      throw EInOutError(kGeneralFailure, DataFileNote(separator_, entry.staged, step::kReadStaged) +
                                             std::string(text::kStagedNotAsJournaled) +
                                             DataFilePath(separator_, entry.original) +
                                             std::string(text::kTableLeftAsItIs));
    }
  }
}

}  // namespace o2t
