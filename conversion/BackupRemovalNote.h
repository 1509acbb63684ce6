// The note of a failure to remove the backup directory.
#pragma once

#include <string>

namespace o2t {

class FileSystem;

// "BackUp" + separator + the entry that keeps the tree at `backupDir` from
// going (FileSystem::FindTreeObstacle), then ": удаление каталога"; just
// "BackUp: ..." when the directory itself is the obstacle or the system
// cannot tell which entry is.
std::string BackupRemovalNote(FileSystem& fs, const std::string& backupDir);

}  // namespace o2t
