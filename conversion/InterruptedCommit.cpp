// Finishing the commit of an earlier start that stopped while it put the
// converted tables in place: what its journal says is checked before it is
// trusted.
#include <set>

#include "conversion/ConversionRun.h"
#include "conversion/DigestingFileSystem.h"
#include "conversion/FailureNotes.h"
#include "conversion/TableNameChecks.h"
#include "conversion/WorkFiles.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"
#include "platform/TextEncoding.h"

namespace o2t {

bool ConversionRun::FinishInterruptedRun() {
  std::vector<CommitEntry> entries;
  if (!ReadJournal(fs_, JournalPath(), entries)) return false;
  Noted([&] { return DataFileNote(fs_.Separator(), kJournalName, step::kReadJournal); },
        [&] { CheckJournalEntries(entries); });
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
  if (const ErrorCode code = DigestFile(fs_, locations_.dataDir + entry.original, digest);
      code != kOk) {
    throw EInOutError(code, DataFileNote(fs_.Separator(), entry.original, step::kReadTable));
  }
  return digest.Size() == entry.print->size && digest.Value() == entry.print->digest;
}

void ConversionRun::CheckStagedFiles(const std::vector<CommitEntry>& entries) {
  // Each staged file becomes a table: one that another user planted or may
  // have changed since stops the start before anything is put in place. A
  // missing one was put in place already.
  for (const CommitEntry& entry : entries) {
    const std::string path = locations_.dataDir + entry.staged;
    const ErrorCode code = fs_.CheckOwnWorkFile(path);
    if (code == kFileNotFound) continue;
    if (code == kAccessDenied) {
      throw EInOutError(code, DataFileNote(fs_.Separator(), entry.staged, text::kStagedNotOwn));
    }
    if (code != kOk) throw EInOutError(code);
    // Nor is one put in place that is not what was staged: a write that
    // never reached the disk (a lost flush before a power cut leaves the
    // file empty under a journal that did) would replace the table with it.
    // A journal of an older version holds no print to compare.
    if (!entry.print) continue;
    ContentDigest digest;
    if (const ErrorCode read = DigestFile(fs_, path, digest); read != kOk) {
      throw EInOutError(read, DataFileNote(fs_.Separator(), entry.staged, step::kReadStaged));
    }
    if (digest.Size() != entry.print->size || digest.Value() != entry.print->digest) {
      throw EInOutError(kGeneralFailure,
                        DataFileNote(fs_.Separator(), entry.staged, step::kReadStaged) +
                            std::string(text::kStagedNotAsJournaled) +
                            DataFilePath(fs_.Separator(), entry.original) +
                            std::string(text::kTableLeftAsItIs));
    }
  }
}

void ConversionRun::CheckJournalEntries(const std::vector<CommitEntry>& entries) const {
  // Exactly what a listing of the data directory for "*.dat" gives: a plain
  // name of an entry in it whose extension begins with "dat" (on Windows
  // the pattern also lists "Mask.data" through its short name). Nothing
  // outside the directory is ever replaced.
  const bool windowsNames = WindowsNames();
  for (const CommitEntry& entry : entries) {
    const std::string& original = entry.original;
    // Windows matches the pattern against the name without its trailing
    // dots and spaces, so "Dot.dat." is listed too.
    std::string_view matched = original;
    if (windowsNames) {
      const std::size_t last = matched.find_last_not_of(". ");
      matched = last == std::string_view::npos ? std::string_view() : matched.substr(0, last + 1);
    }
    const std::size_t dot = matched.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : matched.substr(dot + 1);
    const bool tableName =
        extension.size() >= 3 && EqualsIgnoringAsciiCase(extension.substr(0, 3), "dat");
    const bool plainName = original.find('/') == std::string::npos &&
                           original.find('\0') == std::string::npos &&
                           (!windowsNames || original.find('\\') == std::string::npos);
    if (!IsStagedFileName(entry.staged) || !tableName || !plainName) {
      throw EInOutError(kGeneralFailure);
    }
    // A journal of an earlier version may name a table that Windows cannot
    // open (listed by Wine); it is never written through that name.
    if (!IsWritableTableName(original, windowsNames)) {
      throw EInOutError(123,
                        DataFileNote(fs_.Separator(), original, text::kJournalNamesUnopenable));
    }
  }
  // Each staged file goes to one table, and no table takes another's place.
  std::set<std::string> staged;
  std::set<std::string> originals;
  for (const CommitEntry& entry : entries) {
    if (!staged.insert(FoldLetterCase(entry.staged)).second ||
        !originals.insert(windowsNames ? FoldLetterCase(entry.original) : entry.original).second) {
      throw EInOutError(kGeneralFailure);
    }
  }
}

}  // namespace o2t
