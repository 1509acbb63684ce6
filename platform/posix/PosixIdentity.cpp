// What a path names: its facts, and which file or directory it is by device
// and inode. Found as a read finds it: its spelling as Windows would, links
// at its end followed by the owner rule.
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixNames.h"

namespace o2t {

namespace {

// The answer of a look-up that gave `located` (0 or an errno): kOk when it
// found an entry.
ErrorCode Found(int located, const std::string& path, const EntryAt& entry) {
  if (located != 0) return ErrorFromErrno(located, path);
  return entry.exists ? kOk : ErrorFromErrno(ENOENT, entry.path);
}

}  // namespace

ErrorCode PosixFileSystem::InspectFile(const std::string& path, FileFacts& facts) {
  facts = {};
  EntryAt entry;
  if (const ErrorCode code = Found(LocateFollowed(path, entry), path, entry); code != kOk) {
    return code;
  }
  facts.isDiskFile = S_ISREG(entry.status.st_mode);
  facts.size = static_cast<std::uint64_t>(entry.status.st_size);
  if (facts.isDiskFile) facts.allocated = 512 * static_cast<std::uint64_t>(entry.status.st_blocks);
  facts.readOnly = facts.isDiskFile && (entry.status.st_mode & 0222) == 0;
  return kOk;
}

ErrorCode PosixFileSystem::IdentifyFile(const std::string& path, FileIdentity& identity) {
  identity = {};
  EntryAt entry;
  if (const ErrorCode code = Found(LocateFollowed(path, entry), path, entry); code != kOk) {
    return code;
  }
  identity.known = true;
  identity.volume = static_cast<std::uint64_t>(entry.status.st_dev);
  identity.index = static_cast<std::uint64_t>(entry.status.st_ino);
  return kOk;
}

}  // namespace o2t
