// Which file or directory a path names, by device and inode.
#include <sys/stat.h>

#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixNames.h"

namespace o2t {

ErrorCode PosixFileSystem::IdentifyFile(const std::string& path, FileIdentity& identity) {
  identity = {};
  // Found as a read finds it: its spelling as Windows would, links at its
  // end followed by the owner rule.
  EntryAt entry;
  if (const int error = LocateFollowed(path, entry); error != 0) {
    return ErrorFromErrno(error, path);
  }
  if (!entry.exists) return ErrorFromErrno(ENOENT, entry.path);
  identity.known = true;
  identity.volume = static_cast<std::uint64_t>(entry.status.st_dev);
  identity.index = static_cast<std::uint64_t>(entry.status.st_ino);
  return kOk;
}

}  // namespace o2t
