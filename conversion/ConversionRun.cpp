// The run of a conversion: the checks before anything changes, the staging of
// every table, the journal; the commit follows (Commit.cpp).
#include "conversion/ConversionRun.h"

#include <map>
#include <utility>

#include "conversion/BackupRemovalNote.h"
#include "conversion/FailureNotes.h"
#include "conversion/RunProgress.h"
#include "conversion/TableNameChecks.h"
#include "conversion/TemplateCopy.h"
#include "conversion/TreeMeasure.h"
#include "conversion/WorkFiles.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/TextEncoding.h"
#include "table/TableFile.h"

namespace o2t {

ConversionRun::ConversionRun(FileSystem& fs, const BaseLocations& locations, TCellTable& source,
                             TCellTable& target, std::string templatePath)
    : fs_(fs),
      locations_(locations),
      separator_(fs.Separator()),
      source_(source),
      target_(target),
      templatePath_(std::move(templatePath)) {}

Directory* ConversionRun::HeldDataDirectory() {
  // Opened once; where the backend holds the base (POSIX), it is the
  // directory the start's hold was taken on, whatever has its name since.
  if (dataDir_ == nullptr && fs_.OpenDirectory(locations_.dataDir, dataDir_) != kOk) {
    dataDir_.reset();
  }
  return dataDir_.get();
}

Directory& ConversionRun::DataDirectory() {
  // Without its data directory this is no base: stop before removing
  // anything, the backup directory included.
  Directory* held = HeldDataDirectory();
  if (held == nullptr) throw EInOutError(kPathNotFound, BaseNote("DBF", step::kOpenDataDir));
  return *held;
}

Directory& ConversionRun::BaseDirectory() {
  if (baseDir_ == nullptr) {
    const std::string& backupDir = locations_.backupDir;
    const std::string path = backupDir.substr(0, backupDir.size() - BackupName().size());
    if (fs_.OpenDirectory(path, baseDir_) != kOk) {
      baseDir_.reset();
      throw EInOutError(kPathNotFound, BaseNote("DBF", step::kOpenDataDir));
    }
  }
  return *baseDir_;
}

std::string ConversionRun::MarkerName() const {
  return locations_.markerFile.substr(locations_.dataDir.size());
}

std::string ConversionRun::BackupName() const {
  const std::string& backupDir = locations_.backupDir;
  return backupDir.substr(backupDir.rfind(separator_) + separator_.size());
}

bool ConversionRun::BackupMayExist() {
  FileFacts facts;
  const ErrorCode code = BaseDirectory().InspectFollowed(BackupName(), facts);
  if (code == kOk) return facts.isDirectory;
  return code != kFileNotFound && code != kPathNotFound;
}

void ConversionRun::ReadTemplateFirst() {
  ReadTemplate(fs_, templatePath_, templateBytes_, TemplateLimit(source_), &progressFiles_);
  if (progress_ != nullptr) progress_->TemplateRead(templateBytes_.size());
}

EInOutError ConversionRun::WithProtectionCause(EInOutError error, const std::string& name) {
  FileFacts facts;
  if (error.Code() != kAccessDenied || DataDirectory().InspectFollowed(name, facts) != kOk) {
    return error;
  }
  if (!facts.isDiskFile) return error.SetCause(FailureCause::kNotADiskFile);
  // A file may carry several: the line names the first, the next start
  // the next.
  if (facts.readOnly) return error.SetCause(FailureCause::kReadOnly);
  if (facts.hidden) return error.SetCause(FailureCause::kHidden);
  if (facts.system) return error.SetCause(FailureCause::kSystem);
  return error;
}

std::string ConversionRun::MarkerNote() const {
  return DataFileNote(separator_, MarkerName(), step::kCreateMarker);
}

std::string ConversionRun::JournalPath() const {
  return locations_.dataDir + std::string(kJournalName);
}

bool ConversionRun::HasInterruptedRun() {
  Directory* dataDir = HeldDataDirectory();
  EntryFacts facts;
  return dataDir != nullptr && dataDir->Stat(std::string(kJournalName), facts) == kOk;
}

bool ConversionRun::BaseIsConverted() {
  // Whatever its date: copy tools and archives that lose times give the
  // marker 1970, and converting a base twice shifts every column again.
  Directory* dataDir = HeldDataDirectory();
  FileFacts facts;
  return dataDir != nullptr && dataDir->InspectFollowed(MarkerName(), facts) == kOk &&
         !facts.isDirectory;
}

void ConversionRun::ConvertBase() {
  // Every entry the run reads, writes or removes goes through the held data
  // directory (its tables, its own files, the marker, the template's copy)
  // or the held program's directory ("BackUp"): whatever takes their names
  // meanwhile, the run acts on the directories it opened.
  Directory& dataDir = DataDirectory();
  BaseDirectory();
  // Without the template "MaskObj.dat" would keep the old product's rows
  // for good, the marker refusing every later start.
  ReadTemplateFirst();
  // What a run stopped while staging left behind is incomplete: discard it.
  RemoveLeftoverWorkFiles(dataDir, separator_);

  // A listing that fails must not pass for an empty one: the base would be
  // marked as converted with its tables untouched.
  std::vector<DirectoryEntry> tables;
  if (dataDir.List(".dat", tables) != kOk) {
    throw EInOutError(kAccessDenied, BaseNote("DBF", step::kListTables));
  }
  if (progress_ != nullptr) progress_->TablesListed(tables.size());

  Checked({}, [&] { CheckNamesDistinct(tables); });
  Checked({}, [&] { CheckTableNames(dataDir, separator_, tables); });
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
    Noted(
        [&] {
          return tables.empty() ? BaseNote("DBF", step::kReadTable)
                                : DataFileNote(separator_, tables.back().name, step::kReadTable);
        },
        [&] { KeepCellsThroughReplacement(source_); });
    // The staged files, written with deferred durability, reach the disk
    // together by one sync, before the journal that names them.
    if (const ErrorCode code = dataDir.Sync(); code != kOk) {
      throw EInOutError(code, BaseNote("DBF", step::kFlush));
    }
    // The commit goes through the directories opened at the start: one of
    // them renamed, removed or swapped for another since would take it
    // elsewhere.
    if (const ErrorCode code = fs_.CheckHeldDirectories(); code != kOk) {
      throw EInOutError(code, BaseNote("DBF", step::kOpenDataDir));
    }
    WriteJournal(dataDir, std::string(kJournalName), separator_, staged, &progressFiles_);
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
  // size is about that of the originals. The template's copy stands beside
  // "MaskObj.dat" at the end.
  std::vector<std::optional<std::uint64_t>> sizes(tables.size());
  std::uint64_t needed = templateBytes_.size();
  for (std::size_t index = 0; index < tables.size(); ++index) {
    const std::string& name = tables[index].name;
    Checked(name, [&] {
      FileFacts facts;
      if (const ErrorCode code = DataDirectory().InspectFollowed(name, facts); code != kOk) {
        throw EInOutError(code, DataFileNote(separator_, name, step::kReadTable));
      }
      // A FIFO would block the run, a device feed it without end.
      if (!facts.isDiskFile) {
        throw EInOutError(kAccessDenied, DataFileNote(separator_, name, step::kNotADiskFile))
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
            if (const ErrorCode code = DataDirectory().FreeSpace(available); code != kOk) {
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
    if (const ErrorCode code = DataDirectory().CheckReplaceable(MarkerName()); code != kOk) {
      throw EInOutError(code, MarkerNote());
    }
  });
  if (BackupMayExist()) {
    Directory& base = BaseDirectory();
    Checked({}, [&] {
      if (const ErrorCode code = base.CheckTreeRemovable(BackupName());
          code != kOk && code != kFileNotFound) {
        throw EInOutError(code, BackupRemovalNote(base, BackupName(), separator_));
      }
    });
    if (progress_ != nullptr && progress_->WantsAccount()) {
      progress_->BackupMeasured(MeasureTree(base, BackupName()));
    }
  }
}

void ConversionRun::CheckNamesDistinct(const std::vector<DirectoryEntry>& tables) const {
  // Only where names are the system's own, which are one name to Windows
  // whatever their letter case (a directory of a case-sensitive system
  // shown through it may still hold both): one would take the other's place.
  if (!dataDir_->NamesIgnoreCase()) return;
  std::map<std::string, const std::string*> seen;
  for (const DirectoryEntry& table : tables) {
    const auto [at, added] = seen.emplace(FoldLetterCase(table.name), &table.name);
    if (!added) {
      throw EInOutError(kAlreadyExists, DataFilePath(separator_, *at->second) +
                                            std::string(text::kAnd) +
                                            DataFilePath(separator_, table.name) +
                                            std::string(text::kOneNameForWindows));
    }
  }
}

}  // namespace o2t
