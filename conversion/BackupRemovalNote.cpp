// The note of a failure to remove the backup directory, naming the entry in the way.
#include "conversion/BackupRemovalNote.h"

#include "conversion/FailureNotes.h"
#include "platform/Directory.h"

namespace o2t {

std::string BackupRemovalNote(Directory& base, const std::string& backupName,
                              std::string_view separator) {
  std::string entry;
  base.FindTreeObstacle(backupName, entry);
  std::string shown = "BackUp";
  if (!entry.empty()) shown.append(separator).append(ShownName(entry));
  return BaseNote(shown, step::kRemoveBackup);
}

}  // namespace o2t
