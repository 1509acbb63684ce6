#include "platform/posix/PosixDirectoryTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace o2t {
namespace {

bool IsDirectoryEntry(int directoryFd, const std::string& name) {
  struct stat status {};
  return ::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode);
}

}  // namespace

bool RemoveTreeAt(int parentFd, const std::string& name) {
  if (!IsDirectoryEntry(parentFd, name)) return ::unlinkat(parentFd, name.c_str(), 0) == 0;

  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Replaced by a link or a file meanwhile: remove that entry alone.
    return (errno == ELOOP || errno == ENOTDIR) && ::unlinkat(parentFd, name.c_str(), 0) == 0;
  }
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  // A directory without owner permissions would keep its entries from a
  // non-root owner; the shell removes such trees too.
  struct stat status {};
  if (::fstat(fd, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmod(fd, status.st_mode | S_IRWXU);
  }
  // The names are read first: removing entries while reading the directory
  // may make the reading skip some.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  bool complete = true;
  for (const std::string& child : names) {
    if (!RemoveTreeAt(fd, child)) complete = false;
  }
  ::closedir(listing);
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) complete = false;
  return complete;
}

}  // namespace o2t
