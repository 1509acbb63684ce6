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

// Directories of a walk kept open at once, at most; the ones above are
// opened again through ".." on the way back, and checked to be the same.
constexpr std::size_t kOpenLevels = 16;

enum class TreeAction { kCheck, kRemove };

// One directory of the walk: what it is, its entry names (read before any
// is removed: removing entries while reading the directory may make the
// reading skip some), and its descriptor while it is among the deepest
// kOpenLevels.
struct Level {
  FileDescriptor fd;
  struct stat status {};
  std::string name;  // in the directory above
  std::vector<std::string> names;
  std::size_t next = 0;
  bool failed = false;
};

// Walks the tree below a directory without recursion and with a bounded
// number of descriptors, whatever its depth or width; never follows a
// symbolic link and never enters a directory of another mount than
// `mount`. Checking, it stops at the first entry that would keep the tree
// from being removed; removing, it removes all it can and keeps the first
// failure (a mount point stays, with the directories above it).
class TreeWalk {
 public:
  TreeWalk(const MountOf& mount, TreeAction action) : mount_(mount), action_(action) {}

  // Walks the directory `rootFd`, the entry `name` of `parentFd`: the
  // tree is reached through that descriptor, never by its name. Removing,
  // the entry itself goes too, by its name, once empty.
  ErrorCode Run(int parentFd, const std::string& name, int rootFd) {
    parentFd_ = parentFd;
    if (!Enter(rootFd, ".", name)) return first_;
    while (!levels_.empty() && (action_ == TreeAction::kRemove || first_ == kOk)) {
      Level& level = levels_.back();
      if (level.next == level.names.size()) {
        Leave();
        continue;
      }
      const std::string& child = level.names[level.next++];
      struct stat status {};
      if (::fstatat(level.fd.Get(), child.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(status.st_mode)) {
        Enter(level.fd.Get(), child, child);
      } else if (action_ == TreeAction::kRemove &&
                 ::unlinkat(level.fd.Get(), child.c_str(), 0) != 0) {
        Fail(ErrorFromErrno(errno, child));
      }
    }
    return first_;
  }

 private:
  void Fail(ErrorCode code) {
    if (first_ == kOk) first_ = code;
    if (!levels_.empty()) levels_.back().failed = true;
  }

  // Opens the directory `name` of `parentFd` as the next level, known
  // above as `nameAbove`; false when it is not entered.
  bool Enter(int parentFd, const std::string& name, const std::string& nameAbove) {
    struct stat status {};
    if (::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (action_ == TreeAction::kRemove || errno != ENOENT) Fail(ErrorFromErrno(errno, name));
      return false;
    }
    const bool own = status.st_uid == ::geteuid();
    // A directory that its owner cannot read or enter cannot be emptied;
    // the shell removes such trees too. (The link check of fchmodat keeps
    // a link swapped in meanwhile as it is.)
    if (action_ == TreeAction::kRemove && own &&
        (status.st_mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR)) {
      ::fchmodat(parentFd, name.c_str(), status.st_mode | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    }
    Level level;
    int fd = -1;
    if (const int error = ReadDirectory(parentFd, name, mount_, fd, level.names); error != 0) {
      // Another mounted file system (a bind mount too) is not ours to empty.
      if (error == EXDEV) {
        Fail(kAccessDenied);
      } else if (action_ == TreeAction::kRemove) {
        // Replaced by a link or a file meanwhile: that entry alone goes.
        if ((error != ELOOP && error != ENOTDIR) || ::unlinkat(parentFd, name.c_str(), 0) != 0) {
          Fail(ErrorFromErrno(error, name));
        }
      } else if (error != EACCES || !own) {
        // Unreadable without owner permissions: the removal gives them
        // back to a directory of its own, and only to such.
        Fail(ErrorFromErrno(error, name));
      }
      return false;
    }
    level.fd.Reset(fd);
    level.name = nameAbove;
    if (::fstat(fd, &level.status) != 0) {
      Fail(ErrorFromErrno(errno, name));
      return false;
    }
    if (action_ == TreeAction::kRemove) {
      // Without owner permissions a directory would keep its entries from
      // a non-root owner.
      if ((level.status.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(fd, level.status.st_mode | S_IRWXU);
      }
    } else if (!level.names.empty() && !own && ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      // Its entries go from it: the removal opens up a directory of its
      // own, not another user's that this one may not write.
      Fail(kAccessDenied);
      return false;
    }
    levels_.push_back(std::move(level));
    if (levels_.size() > kOpenLevels) levels_[levels_.size() - kOpenLevels - 1].fd.Close();
    return true;
  }

  // Done with the deepest level: removed from the one above, which is
  // opened again first if it was let go.
  void Leave() {
    Level& done = levels_.back();
    if (levels_.size() > 1) {
      Level& above = levels_[levels_.size() - 2];
      if (!above.fd.IsOpen() && !Reopen(done, above)) {
        levels_.clear();
        return;
      }
      if (action_ == TreeAction::kRemove) {
        if (done.failed) {
          above.failed = true;
        } else if (::unlinkat(above.fd.Get(), done.name.c_str(), AT_REMOVEDIR) != 0) {
          const int error = errno;
          levels_.pop_back();
          Fail(ErrorFromErrno(error, done.name));
          return;
        }
      }
    } else if (action_ == TreeAction::kRemove && !done.failed) {
      if (::unlinkat(parentFd_, done.name.c_str(), AT_REMOVEDIR) != 0) {
        const int error = errno;
        levels_.pop_back();
        Fail(ErrorFromErrno(error, done.name));
        return;
      }
    }
    levels_.pop_back();
  }

  // Opens `above` again through the ".." of `below`: it must be the very
  // directory that was let go, not one the tree was moved under meanwhile.
  bool Reopen(const Level& below, Level& above) {
    int fd = ::openat(below.fd.Get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) {
      fd = ::openat(below.fd.Get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
#endif
    if (fd < 0) {
      Fail(ErrorFromErrno(errno, above.name));
      return false;
    }
    above.fd.Reset(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !SameEntry(status, above.status)) {
      Fail(kAccessDenied);
      return false;
    }
    return true;
  }

  MountOf mount_;
  TreeAction action_;
  std::vector<Level> levels_;
  ErrorCode first_ = kOk;
  int parentFd_ = -1;  // holds the tree's own entry
};

// The directory whose tree is removed: its held parent, its name and the
// mount it belongs to, which is that of the parent, so that a directory
// that is itself a mount point is not entered either.
struct TreeRoot {
  int parent = -1;
  int held = -1;  // the tree's own directory, when it is one
  std::string path;
  std::string name;
  MountOf mount;
  bool isDirectory = false;
};

ErrorCode OpenTreeRoot(HeldDirectories& held, const std::string& path, TreeRoot& root) {
  root.path = ResolveName(WithoutTrailingSeparators(path));
  root.name = LastComponentOf(root.path);
  if (root.name.empty() || root.name == "." || root.name == ".." || root.name == "/") {
    return kAccessDenied;
  }
  const std::string parent = ParentOf(root.path);
  root.parent = held.Open(parent);
  if (root.parent < 0) return ErrorFromErrno(errno, parent);
  if (!FindMount(root.parent, "", root.mount)) return ErrorFromErrno(errno, parent);
  struct stat status {};
  if (::fstatat(root.parent, root.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno, root.path);
  }
  root.isDirectory = S_ISDIR(status.st_mode);
  if (!root.isDirectory) return kOk;
  // The tree is the directory held since it was first seen: it must still
  // be the one its parent calls by its name, and none other the program
  // works in (the data directory swapped in for it above all).
  if (held.CheckStillNamed(root.path) != 0) return kAccessDenied;
  root.held = held.Open(root.path);
  return root.held < 0 ? ErrorFromErrno(errno, root.path) : kOk;
}

ErrorCode WalkTree(const TreeRoot& root, TreeAction action) {
  return TreeWalk(root.mount, action).Run(root.parent, root.name, root.held);
}

}  // namespace

ErrorCode PosixFileSystem::CheckTreeRemovable(const std::string& path) {
  TreeRoot root;
  if (const ErrorCode code = OpenTreeRoot(held_, path, root); code != kOk) return code;
  // The tree's own entry goes from its parent.
  if (::faccessat(root.parent, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return ErrorFromErrno(errno, path);
  }
  return root.isDirectory ? WalkTree(root, TreeAction::kCheck) : kOk;
}

ErrorCode PosixFileSystem::DeleteDirectoryTree(const std::string& path) {
  TreeRoot root;
  if (const ErrorCode code = OpenTreeRoot(held_, path, root); code != kOk) return code;
  ErrorCode code = kOk;
  if (!root.isDirectory) {
    // A link (or a file) in the tree's place is removed as itself.
    if (::unlinkat(root.parent, root.name.c_str(), 0) != 0) code = ErrorFromErrno(errno, path);
  } else {
    code = WalkTree(root, TreeAction::kRemove);
  }
  held_.Forget(root.path);
  return code;
}

}  // namespace o2t
