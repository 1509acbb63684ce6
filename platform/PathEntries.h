// The entry operations of a held directory for an entry named by a path:
// the directory that holds it opened, then the operation on its name.
#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace o2t {

// Each opens the directory holding `path` (FileSystem::OpenDirectory) and
// calls the Directory method of the same meaning on the last component;
// a directory on the way that is missing or no directory is 3, as the
// operation on the whole path finds it.
ErrorCode CheckReplaceableByPath(FileSystem& fs, const std::string& path);
ErrorCode CreateEmptyFileByPath(FileSystem& fs, const std::string& path);
ErrorCode CheckOwnWorkFileByPath(FileSystem& fs, const std::string& path);
ErrorCode CheckTreeRemovableByPath(FileSystem& fs, const std::string& path);
ErrorCode FindTreeObstacleByPath(FileSystem& fs, const std::string& path, std::string& entry);
// Directory::Replace of two entries of one directory; kAccessDenied when
// `from` and `to` lie in different directories.
ErrorCode ReplaceFileByPath(FileSystem& fs, const std::string& from, const std::string& to,
                            Durability durability);
// Directory::RenameWithoutReplacing of two entries of one directory: the
// code of opening `to`'s directory when that fails, else kAccessDenied when
// `from` lies in another one.
ErrorCode RenameWithoutReplacingByPath(FileSystem& fs, const std::string& from,
                                       const std::string& to);
// Directory::Sync of the directory `directory` itself, opened by its path.
ErrorCode SyncDirectoryByPath(FileSystem& fs, const std::string& directory);

}  // namespace o2t
