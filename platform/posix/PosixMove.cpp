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

}  // namespace o2t
