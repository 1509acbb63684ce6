// Removing a directory tree on POSIX, and finding out first whether it can
// be: never following a link, never entering another mounted file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

// The mount a directory belongs to. A bind mount of a directory of the same
// file system keeps its device number; the mount id tells it apart where
// the system reports one.
struct MountOf {
  dev_t device = 0;
  std::uint64_t mountId = 0;  // 0 where unknown
  friend bool operator==(const MountOf&, const MountOf&) = default;
};

// The mount of the entry `name` of `directoryFd` (not following a link).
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

// Removes the entry `name` of the open directory `parentFd` with everything
// below it, never following a symbolic link and never entering a directory
// of another mount than `mount` (a mount point stays, with the directories
// above it). The code of the first failure, or kOk.
ErrorCode RemoveTreeAt(int parentFd, const std::string& name, const MountOf& mount) {
  struct stat status {};
  if (!IsDirectoryEntry(parentFd, name, status)) {
    return ::unlinkat(parentFd, name.c_str(), 0) == 0 ? kOk : ErrorFromErrno(errno, name);
  }
  // A directory that its owner cannot read or enter cannot be emptied; the
  // shell removes such trees too. (The link check of fchmodat keeps a link
  // swapped in meanwhile as it is.)
  if ((status.st_mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR) &&
      status.st_uid == ::geteuid()) {
    ::fchmodat(parentFd, name.c_str(), status.st_mode | S_IRWXU, AT_SYMLINK_NOFOLLOW);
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

// What RemoveTreeAt would fail with, without removing anything: 5 for a
// directory of another mount inside the tree.
ErrorCode CheckTreeAt(int parentFd, const std::string& name, const MountOf& mount) {
  struct stat status {};
  if (!IsDirectoryEntry(parentFd, name, status)) return kOk;
  int fd = -1;
  std::vector<std::string> names;
  if (const int error = ReadDirectory(parentFd, name, mount, fd, names); error != 0) {
    if (error == EXDEV) return kAccessDenied;
    // Unreadable without owner permissions: the removal gives them back to
    // a directory of its own, and only to such.
    if (error == EACCES && status.st_uid == ::geteuid()) return kOk;
    return ErrorFromErrno(error, name);
  }
  // Its entries go from it: the removal opens up a directory of its own,
  // not another user's that this one may not write.
  ErrorCode code = kOk;
  if (!names.empty() && status.st_uid != ::geteuid() &&
      ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    code = kAccessDenied;
  }
  for (const std::string& child : names) {
    if (code != kOk) break;
    code = CheckTreeAt(fd, child, mount);
  }
  ::close(fd);
  return code;
}

// The directory whose tree is removed: its parent, opened, its name and the
// mount it belongs to, which is that of the parent, so that a directory
// that is itself a mount point is not entered either.
struct TreeRoot {
  FileDescriptor parent;
  std::string name;
  MountOf mount;
};

ErrorCode OpenTreeRoot(HeldDirectories& held, const std::string& path, TreeRoot& root) {
  const std::string target = ResolveName(WithoutTrailingSeparators(path));
  root.name = LastComponentOf(target);
  if (root.name.empty() || root.name == "." || root.name == ".." || root.name == "/") {
    return kAccessDenied;
  }
  const std::string parent = ParentOf(target);
  const int heldParent = held.Open(parent);
  if (heldParent < 0) return ErrorFromErrno(errno, parent);
  root.parent.Reset(::fcntl(heldParent, F_DUPFD_CLOEXEC, 0));
  if (!root.parent.IsOpen()) return ErrorFromErrno(errno, parent);
  if (!FindMount(root.parent.Get(), "", root.mount)) return ErrorFromErrno(errno, parent);
  struct stat status {};
  if (::fstatat(root.parent.Get(), root.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno, target);
  }
  return kOk;
}

}  // namespace

ErrorCode PosixFileSystem::CheckTreeRemovable(const std::string& path) {
  TreeRoot root;
  if (const ErrorCode code = OpenTreeRoot(held_, path, root); code != kOk) return code;
  // The tree's own entry goes from its parent.
  if (::faccessat(root.parent.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return ErrorFromErrno(errno, path);
  }
  return CheckTreeAt(root.parent.Get(), root.name, root.mount);
}

ErrorCode PosixFileSystem::DeleteDirectoryTree(const std::string& path) {
  TreeRoot root;
  if (const ErrorCode code = OpenTreeRoot(held_, path, root); code != kOk) return code;
  const ErrorCode code = RemoveTreeAt(root.parent.Get(), root.name, root.mount);
  held_.Forget(ResolveName(WithoutTrailingSeparators(path)));
  return code;
}

}  // namespace o2t
