#include "platform/posix/PosixDirectoryTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/PosixErrors.h"

namespace o2t {
namespace {

// Opens the directory `name` of `parentFd` and reads its entry names. The
// names are read first: removing entries while reading the directory may
// make the reading skip some. Fails with ELOOP or ENOTDIR when the entry is
// no longer a directory, and with EXDEV when it lies on another mount.
int ReadDirectory(int parentFd, const std::string& name, const MountOf& mount, int& fd,
                  std::vector<std::string>& names) {
  fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  MountOf opened;
  if (!FindMount(fd, "", opened) || !(opened == mount)) {
    const int error = opened == MountOf{} ? errno : EXDEV;
    ::close(fd);
    fd = -1;
    return error;
  }
  DIR* listing = ::fdopendir(::dup(fd));
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    fd = -1;
    return error;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  ::closedir(listing);
  return 0;
}

bool IsDirectoryEntry(int directoryFd, const std::string& name, struct stat& status) {
  return ::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

}  // namespace

bool FindMount(int directoryFd, const char* name, MountOf& mount) {
  mount = {};
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx extended {};
  if (::statx(directoryFd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &extended) == 0) {
    mount.device = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    if ((extended.stx_mask & STATX_MNT_ID) != 0) mount.mountId = extended.stx_mnt_id;
    return true;
  }
  if (errno != ENOSYS) return false;
#endif
  struct stat status {};
  if (::fstatat(directoryFd, name, &status, flags) != 0) return false;
  mount.device = status.st_dev;
  return true;
}

ErrorCode RemoveTreeAt(int parentFd, const std::string& name, const MountOf& mount) {
  struct stat status {};
  if (!IsDirectoryEntry(parentFd, name, status)) {
    return ::unlinkat(parentFd, name.c_str(), 0) == 0 ? kOk : ErrorFromErrno(errno, name);
  }
  int fd = -1;
  std::vector<std::string> names;
  // Another mounted file system (a bind mount too) is not ours to empty.
  if (const int error = ReadDirectory(parentFd, name, mount, fd, names); error != 0) {
    if (error == EXDEV) return kAccessDenied;
    // Replaced by a link or a file meanwhile: remove that entry alone.
    if ((error == ELOOP || error == ENOTDIR) && ::unlinkat(parentFd, name.c_str(), 0) == 0) {
      return kOk;
    }
    return ErrorFromErrno(error, name);
  }
  // A directory without owner permissions would keep its entries from a
  // non-root owner; the shell removes such trees too.
  if ((status.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, status.st_mode | S_IRWXU);
  ErrorCode first = kOk;
  for (const std::string& child : names) {
    const ErrorCode code = RemoveTreeAt(fd, child, mount);
    if (first == kOk) first = code;
  }
  ::close(fd);
  if (first != kOk) return first;
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 ? kOk : ErrorFromErrno(errno, name);
}

ErrorCode CheckTreeAt(int parentFd, const std::string& name, const MountOf& mount) {
  struct stat status {};
  if (!IsDirectoryEntry(parentFd, name, status)) return kOk;
  int fd = -1;
  std::vector<std::string> names;
  if (const int error = ReadDirectory(parentFd, name, mount, fd, names); error != 0) {
    if (error == EXDEV) return kAccessDenied;
    // Unreadable without owner permissions: the removal gives them back.
    return error == EACCES ? kOk : ErrorFromErrno(error, name);
  }
  ErrorCode code = kOk;
  for (const std::string& child : names) {
    code = CheckTreeAt(fd, child, mount);
    if (code != kOk) break;
  }
  ::close(fd);
  return code;
}

}  // namespace o2t
