// The note of a failure to remove the backup directory.
#pragma once

#include <string>
#include <string_view>

namespace o2t {

class Directory;

// "BackUp" + separator + the entry that keeps the tree `backupName` of the
// held `base` from going (Directory::FindTreeObstacle), then ": удаление
// каталога"; just "BackUp: ..." when the directory itself is the obstacle
// or the system cannot tell which entry is.
std::string BackupRemovalNote(Directory& base, const std::string& backupName,
                              std::string_view separator);

}  // namespace o2t
