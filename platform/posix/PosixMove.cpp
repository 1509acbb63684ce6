// Moving an entry to a new name in the same directory on POSIX systems,
// never replacing what stands at that name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixNames.h"

namespace o2t {

bool RenameNoReplace(int fromDirectory, const std::string& from, int toDirectory,
                     const std::string& to) {
#if defined(__linux__) && defined(SYS_renameat2)
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, fromDirectory, from.c_str(), toDirectory, to.c_str(),
                kRenameNoReplace) == 0) {
    return true;
  }
  if (errno != ENOSYS && errno != EINVAL) return false;
#endif
  // A second name for the file, then the first removed: link() refuses an
  // existing name. Directories and file systems without links fall back to
  // a checked rename.
  if (::linkat(fromDirectory, from.c_str(), toDirectory, to.c_str(), 0) == 0) {
    ::unlinkat(fromDirectory, from.c_str(), 0);
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat status {};
  if (::fstatat(toDirectory, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return ::renameat(fromDirectory, from.c_str(), toDirectory, to.c_str()) == 0;
}

ErrorCode PosixFileSystem::MoveFile(const std::string& from, const std::string& to) {
  EntryAt source;
  if (const int error = Locate(from, source); error != 0) return ErrorFromErrno(error, from);
  if (!source.exists) return ErrorFromErrno(ENOENT, source.path);
  // The name exactly as asked for first: any entry there stops the move.
  EntryAt exact;
  if (const int error = held_.Locate(ResolveName(ParentOf(to)) + LastComponentOf(to), exact);
      error != 0) {
    return ErrorFromErrno(error, to);
  }
  if (exact.exists) return kAlreadyExists;
  EntryAt spelled;
  if (const int error = Locate(to, spelled); error != 0) return ErrorFromErrno(error, to);
  if (spelled.exists) {
    // Another spelling of an existing name: allowed only as a new spelling
    // of the file itself, as on Windows.
    if (!SameEntry(source.status, spelled.status) || source.directory != exact.directory) {
      return kAlreadyExists;
    }
    return ::renameat(source.directory, source.name.c_str(), exact.directory, exact.name.c_str()) ==
                   0
               ? kOk
               : ErrorFromErrno(errno, to);
  }
  if (RenameNoReplace(source.directory, source.name, exact.directory, exact.name)) {
    // A directory moved by the program itself is held anew under its name.
    if (S_ISDIR(source.status.st_mode)) held_.Forget(source.path);
    return kOk;
  }
  return errno == EEXIST ? kAlreadyExists : ErrorFromErrno(errno, to);
}

}  // namespace o2t
