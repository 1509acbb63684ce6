// The note of a failure to remove the backup directory, naming the entry in the way.
#include "conversion/BackupRemovalNote.h"

#include "conversion/FailureNotes.h"
#include "platform/FileSystem.h"

namespace o2t {

std::string BackupRemovalNote(FileSystem& fs, const std::string& backupDir) {
  std::string entry;
  fs.FindTreeObstacle(backupDir, entry);
  std::string shown = "BackUp";
  if (!entry.empty()) shown.append(fs.Separator()).append(ShownName(entry));
  return BaseNote(shown, step::kRemoveBackup);
}

}  // namespace o2t
