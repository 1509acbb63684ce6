#include "platform/posix/PosixDirectoryTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/PosixErrors.h"

namespace o2t {
namespace {

// Opens the directory `name` of `parentFd` and reads its entry names. The
// names are read first: removing entries while reading the directory may
// make the reading skip some. Fails with ELOOP or ENOTDIR when the entry is
// no longer a directory, and with EXDEV when it lies on another device.
int ReadDirectory(int parentFd, const std::string& name, dev_t device, int& fd,
                  std::vector<std::string>& names) {
  fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_dev != device) {
    const int error = status.st_dev != device ? EXDEV : errno;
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

ErrorCode RemoveTreeAt(int parentFd, const std::string& name, dev_t device) {
  struct stat status {};
  if (!IsDirectoryEntry(parentFd, name, status)) {
    return ::unlinkat(parentFd, name.c_str(), 0) == 0 ? kOk : ErrorFromErrno(errno, name);
  }
  // Another mounted file system is not ours to empty.
  if (status.st_dev != device) return kAccessDenied;
  int fd = -1;
  std::vector<std::string> names;
  if (const int error = ReadDirectory(parentFd, name, device, fd, names); error != 0) {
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
    const ErrorCode code = RemoveTreeAt(fd, child, device);
    if (first == kOk) first = code;
  }
  ::close(fd);
  if (first != kOk) return first;
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 ? kOk : ErrorFromErrno(errno, name);
}

ErrorCode CheckTreeAt(int parentFd, const std::string& name, dev_t device) {
  struct stat status {};
  if (!IsDirectoryEntry(parentFd, name, status)) return kOk;
  if (status.st_dev != device) return kAccessDenied;
  int fd = -1;
  std::vector<std::string> names;
  if (const int error = ReadDirectory(parentFd, name, device, fd, names); error != 0) {
    if (error == EXDEV) return kAccessDenied;
    // Unreadable without owner permissions: the removal gives them back.
    return error == EACCES ? kOk : ErrorFromErrno(error, name);
  }
  ErrorCode code = kOk;
  for (const std::string& child : names) {
    code = CheckTreeAt(fd, child, device);
    if (code != kOk) break;
  }
  ::close(fd);
  return code;
}

}  // namespace o2t
