/*
 * Maps errno values to the program's Windows-style codes with one switch; only a missing entry
 * needs a second look at the file system.
 */
#include "platform/posix/PosixErrors.h"

#include <cerrno>

#include "platform/posix/PosixNames.h"

namespace o2t {

ErrorCode ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
      // Asked after the failure, so the answer is the parent's state now: for "/a/b/t.dat" it is
      // kFileNotFound while "/a/b" is a directory.
      return IsDirectory(ParentOf(path)) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kAccessDenied;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENOMEM:
      return kNotEnoughMemory;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kDiskFull;
    case EBUSY:
    case ETXTBSY:
      return kSharingViolation;
    case EEXIST:
      return kFileExists;
    case ENAMETOOLONG:
      return kFileNameTooLong;
    default:
      // ELOOP from too many links ends here too.
      return kGeneralFailure;
  }
}

}  // namespace o2t
