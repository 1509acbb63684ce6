// Names of the run's own files in the data directory, and their removal.
#include "conversion/WorkFiles.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "conversion/FailureNotes.h"
#include "platform/Directory.h"
#include "platform/FileSystem.h"
#include "platform/InOutError.h"

namespace o2t {

namespace {

// Names the staged files by table index, recognises such names again, and removes what earlier
// runs left in the data directory. StagedFileName and IsStagedFileName must agree on prefix,
// digits and suffix, or the cleanup would miss the run's own files.
constexpr std::string_view kStagedPrefix = "o2t-";

}  // namespace

std::string StagedFileName(std::size_t index) {
  return std::string(kStagedPrefix) + std::to_string(index) + std::string(kStagedSuffix);
}

bool IsStagedFileName(std::string_view name) {
  if (!name.starts_with(kStagedPrefix) || !name.ends_with(kStagedSuffix)) return false;
  const std::string_view number =
      name.substr(kStagedPrefix.size(), name.size() - kStagedPrefix.size() - kStagedSuffix.size());
  // A bare prefix and suffix is refused, since all_of is true for an empty range.
  return !number.empty() &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void RemoveLeftoverWorkFiles(Directory& dataDir, std::string_view separator,
                             std::vector<EInOutError>* failures) {
  // Without a list the first failure ends the cleanup; with one, failures are gathered and the
  // remaining files are still tried.
  const auto fail = [&](EInOutError failure) {
    if (failures == nullptr) throw failure;
    failures->push_back(std::move(failure));
  };
  for (std::string_view suffix : {kTemporarySuffix, kStagedSuffix}) {
    std::vector<DirectoryEntry> leftovers;
    if (dataDir.List(suffix, leftovers) != kOk) {
      fail(EInOutError(kAccessDenied, BaseNote("DBF", step::kListDataDir)));
      continue;
    }
    for (const DirectoryEntry& entry : leftovers) {
      // The temporary suffix alone marks a file for removal, while a staged one needs the numbered
      // name too.
      const bool ours =
          !entry.isDirectory && (suffix == kTemporarySuffix || IsStagedFileName(entry.name));
      if (!ours) continue;
      if (dataDir.Remove(entry.name) != kOk) {
        fail(
            EInOutError(kAccessDenied, DataFileNote(separator, entry.name, step::kRemoveLeftover)));
      }
    }
  }
}

}  // namespace o2t
