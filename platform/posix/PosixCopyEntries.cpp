// What a copy of a base needs of a POSIX system: new private directories,
// links read and made, and the owner, mode and time of an entry carried over.
#include "platform/posix/PosixCopyEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/PosixEntries.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixNames.h"

namespace o2t {

namespace {

// Carries an entry's mode, owner and modification time through EntryAttributes from one directory
// entry to another, and reads or makes links and directories. ReadAttributesOf fills the struct
// and ApplyAttributesTo sets it on an entry that must exist already. Contents have to be written
// before that call, since a later write would move the modification time again. The functions
// share no state, and each turns errno into an ErrorCode at once.
ErrorCode CodeOfEntry(int error) { return ErrorFromErrno(error, {}); }

}  // namespace

ErrorCode ReadAttributesOf(int directory, const std::string& name, EntryAttributes& out) {
  struct stat status {};
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return CodeOfEntry(errno);
  }
  out = {};
  // Drops the file type bits: 0100644 becomes 0644.
  out.mode = status.st_mode & 07777;
  out.owner = status.st_uid;
  out.group = status.st_gid;
  out.modifiedNs =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  // True only when owner, group and others all lack write permission: 0444 counts, 0464 does not.
  out.readOnly = (status.st_mode & 0222) == 0;
  return kOk;
}

ErrorCode ApplyAttributesTo(int directory, const std::string& name,
                            const EntryAttributes& attributes) {
  struct stat status {};
  if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return CodeOfEntry(errno);
  }
  const char* const at = name.c_str();
  // Owner first, which clears set-user-ID bits, then the mode; an owner the
  // running user may not give stays its own.
  (void)::fchownat(directory, at, attributes.owner, attributes.group, AT_SYMLINK_NOFOLLOW);
  // Links are skipped because fchmodat with flags 0 follows them and would change the target's
  // mode.
  if (!S_ISLNK(status.st_mode) && ::fchmodat(directory, at, attributes.mode & 07777, 0) != 0) {
    return CodeOfEntry(errno);
  }
  // The access time stays untouched; 1500000000 ns splits into 1 s and 500000000 ns.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(attributes.modifiedNs / 1000000000),
                              static_cast<long>(attributes.modifiedNs % 1000000000)}};
  if (::utimensat(directory, at, times, AT_SYMLINK_NOFOLLOW) != 0) return CodeOfEntry(errno);
  return kOk;
}

ErrorCode ReadLinkOf(int directory, const std::string& name, std::string& target) {
  std::string text;
  if (const int error = ReadLinkAt(directory, name, text); error != 0) {
    // readlink reports EINVAL for an entry that is not a link.
    return error == EINVAL ? kAccessDenied : CodeOfEntry(error);
  }
  target = std::move(text);
  return kOk;
}

ErrorCode CreateLinkIn(int directory, const std::string& target, const std::string& name) {
  // The target text is stored unchecked, so a dangling link can be made.
  if (::symlinkat(target.c_str(), directory, name.c_str()) != 0) {
    return errno == EEXIST ? kAlreadyExists : CodeOfEntry(errno);
  }
  return kOk;
}

ErrorCode PosixFileSystem::CreateDirectory(const std::string& path) {
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  if (entry.exists) return kAlreadyExists;
  if (::mkdirat(entry.directory, entry.name.c_str(), 0700) != 0) {
    // An entry created since Locate looked gets the same answer as one it found.
    return errno == EEXIST ? kAlreadyExists : ErrorFromErrno(errno, path);
  }
  return kOk;
}

}  // namespace o2t
