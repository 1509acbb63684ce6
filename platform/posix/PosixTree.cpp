// Removing a directory tree on POSIX, and finding out first whether it can
// be: never following a link, never entering another mounted file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/TreeWalk.h"
#include "platform/posix/PosixDirectory.h"
#include "platform/posix/PosixEntryRules.h"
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

enum class TreeAction { kCheck, kRemove };

// Whether the owner of a directory lacks the right to list it or to enter it.
bool OwnerCannotList(const struct stat& status) {
  return (status.st_mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR);
}

// What a walk of the tree makes of each entry by the rules of this system:
// it never follows a symbolic link and never enters a directory of another
// mount than `mount`. Checking, it stops at the first entry that would
// keep the tree from being removed; removing, it removes all it can and
// keeps the first failure (a mount point stays, with the directories above
// it).
class TreeRules final : public TreeVisitor {
 public:
  TreeRules(const MountOf& mount, TreeAction action, bool ownRoot)
      : mount_(mount), action_(action), levels_{Level{.own = ownRoot}} {}

  ErrorCode Visit(Directory& in, const DirectoryEntry& entry, bool& enter) override {
    const int fd = DescriptorOf(in);
    visited_ = true;
    if (!MayEmpty(fd)) return Go();
    struct stat status {};
    if (::fstatat(fd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
      enter = MayEnter(fd, entry.name, status);
    } else if (action_ == TreeAction::kRemove && ::unlinkat(fd, entry.name.c_str(), 0) != 0) {
      Fail(ErrorFromErrno(errno, entry.name));
    }
    return Go();
  }

  ErrorCode Entering(Directory& in, const std::string& name, Directory& opened,
                     bool& walk) override {
    walk = false;
    const int fd = DescriptorOf(opened);
    MountOf found;
    if (!FindMount(fd, "", found)) {
      NotEntered(DescriptorOf(in), name, ErrorFromErrno(errno, name));
      return Go();
    }
    // Another mounted file system (a bind mount too) is not ours to empty.
    if (!(found == mount_)) {
      Fail(kAccessDenied);
      return Go();
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      Fail(ErrorFromErrno(errno, name));
      return Go();
    }
    // Without owner permissions a directory would keep its entries from a
    // non-root owner.
    if (action_ == TreeAction::kRemove && (status.st_mode & S_IRWXU) != S_IRWXU) {
      ::fchmod(fd, status.st_mode | S_IRWXU);
    }
    levels_.push_back({.own = enteringOwn_});
    walk = true;
    return kOk;
  }

  ErrorCode Leave(Directory& in, const std::string& name) override {
    const bool failed = levels_.back().failed;
    levels_.pop_back();
    if (action_ == TreeAction::kRemove) {
      if (failed) {
        levels_.back().failed = true;
      } else if (::unlinkat(DescriptorOf(in), name.c_str(), AT_REMOVEDIR) != 0) {
        Fail(ErrorFromErrno(errno, name));
      }
    }
    return Go();
  }

  ErrorCode Unreadable(Directory& in, const std::string& name, ErrorCode code) override {
    NotEntered(DescriptorOf(in), name, code);
    return Go();
  }

  // The outcome once the walk of the tree ended with `walked`: the tree's
  // own entry, `name` of `parentFd`, goes too when removing, by its name,
  // once empty.
  ErrorCode Finish(ErrorCode walked, int parentFd, const std::string& name) {
    if (walked != kOk && !visited_) {
      // The tree's own directory could not be listed.
      if (action_ == TreeAction::kRemove || walked != kAccessDenied || !levels_.front().own) {
        Fail(walked);
      }
      return first_;
    }
    // The walk stopped: it went back up to another directory than the one
    // it came down from, or could not.
    if (walked != kOk) Fail(walked);
    if (action_ == TreeAction::kRemove && walked == kOk && !levels_.front().failed &&
        ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
      Fail(ErrorFromErrno(errno, name));
    }
    return first_;
  }

 private:
  // One directory on the way down: whether it is the running user's own,
  // whether its entries were looked at yet and whether one must stay.
  struct Level {
    bool own = false;
    bool visited = false;
    bool failed = false;
  };

  // Checking goes on only while nothing stands in the way; removing always.
  ErrorCode Go() const { return action_ == TreeAction::kRemove ? kOk : first_; }

  void Fail(ErrorCode code) {
    if (first_ == kOk) first_ = code;
    levels_.back().failed = true;
  }

  // Whether the entries of the directory walked, at its first entry, may
  // go from it: the removal opens up a directory of its own, not another
  // user's that this one may not write.
  bool MayEmpty(int fd) {
    Level& level = levels_.back();
    if (level.visited) return true;
    level.visited = true;
    if (action_ == TreeAction::kCheck && !level.own &&
        ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      Fail(kAccessDenied);
      return false;
    }
    return true;
  }

  // Whether the directory `name` of `fd`, with `status`, is to be walked.
  bool MayEnter(int fd, const std::string& name, const struct stat& status) {
    MountOf found;
    if (FindMount(fd, name.c_str(), found) && !(found == mount_)) {
      Fail(kAccessDenied);
      return false;
    }
    enteringOwn_ = status.st_uid == ::geteuid();
    // A directory that its owner cannot read or enter cannot be emptied;
    // the shell removes such trees too. (The link check of fchmodat keeps
    // a link swapped in meanwhile as it is.)
    if (action_ == TreeAction::kRemove && enteringOwn_ && OwnerCannotList(status)) {
      ::fchmodat(fd, name.c_str(), status.st_mode | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    }
    return true;
  }

  // The directory `name` of `fd` that could not be walked (`code`).
  void NotEntered(int fd, const std::string& name, ErrorCode code) {
    struct stat now {};
    const bool replaced =
        ::fstatat(fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(now.st_mode);
    if (replaced) code = ErrorFromErrno(S_ISLNK(now.st_mode) ? ELOOP : ENOTDIR, name);
    if (action_ == TreeAction::kRemove) {
      // Replaced by a link or a file meanwhile: that entry alone goes.
      if (!replaced || ::unlinkat(fd, name.c_str(), 0) != 0) Fail(code);
    } else if (code != kAccessDenied || !enteringOwn_) {
      // Unreadable without owner permissions: the removal gives them back
      // to a directory of its own, and only to such.
      Fail(code);
    }
  }

  MountOf mount_;
  TreeAction action_;
  std::vector<Level> levels_;  // the tree's own directory first
  bool enteringOwn_ = false;   // of the directory MayEnter let through last
  bool visited_ = false;       // whether any entry was
  ErrorCode first_ = kOk;
};

// The directory whose tree is removed: its held parent, its name and the
// mount it belongs to, which is that of the parent, so that a directory
// that is itself a mount point is not entered either.
struct TreeRoot {
  int parent = -1;
  int held = -1;         // the tree's own directory, when it is one
  FileDescriptor owned;  // that directory, when opened for this call alone
  std::string path;      // for error codes; empty in a held directory
  std::string name;
  MountOf mount;
  struct stat status {};
  bool isDirectory = false;
};

// The facts of the tree's entry `root.name` of `root.parent`.
ErrorCode FindRootEntry(TreeRoot& root) {
  if (root.name.empty() || root.name == "." || root.name == ".." || root.name == "/") {
    return kAccessDenied;
  }
  if (!FindMount(root.parent, "", root.mount)) return ErrorFromErrno(errno, root.path);
  if (::fstatat(root.parent, root.name.c_str(), &root.status, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno, root.path);
  }
  root.isDirectory = S_ISDIR(root.status.st_mode);
  return kOk;
}

ErrorCode OpenTreeRoot(HeldDirectories& held, const std::string& path, TreeRoot& root) {
  root.path = ResolveName(WithoutTrailingSeparators(path));
  root.name = LastComponentOf(root.path);
  if (root.name.empty() || root.name == "." || root.name == ".." || root.name == "/") {
    return kAccessDenied;
  }
  const std::string parent = ParentOf(root.path);
  root.parent = held.Open(parent);
  if (root.parent < 0) return ErrorFromErrno(errno, parent);
  if (const ErrorCode code = FindRootEntry(root); code != kOk || !root.isDirectory) return code;
  // The tree is the directory held since it was first seen: it must still
  // be the one its parent calls by its name, and none other the program
  // works in (the data directory swapped in for it above all).
  if (held.CheckStillNamed(root.path) != 0) return kAccessDenied;
  root.held = held.Open(root.path);
  return root.held < 0 ? ErrorFromErrno(errno, root.path) : kOk;
}

// The tree `name` of the held directory `parent`, its spelling found as a
// path's is: its own directory opened from there, checked to be the entry
// found and none other the program works in.
ErrorCode OpenTreeRootIn(HeldDirectories& held, int parent, const std::string& name,
                         TreeRoot& root) {
  EntryAt entry;
  if (const int error = LocateIn(parent, name, entry); error != 0) return ErrorFromErrno(error, {});
  root.parent = parent;
  root.name = entry.name;
  if (const ErrorCode code = FindRootEntry(root); code != kOk || !root.isDirectory) return code;
  root.owned.Reset(
      ::openat(parent, root.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.owned.IsOpen()) return ErrorFromErrno(errno == ELOOP ? EACCES : errno, {});
  struct stat opened {};
  if (::fstat(root.owned.Get(), &opened) != 0) return ErrorFromErrno(errno, {});
  if (!SameEntry(opened, root.status) || held.HeldElsewhere(opened, root.name)) {
    return kAccessDenied;
  }
  root.held = root.owned.Get();
  return kOk;
}

// Walks the tree of `root` through a directory of its own made from the
// held one: the tree is reached through that descriptor, never by its name.
ErrorCode WalkRoot(const TreeRoot& root, TreeAction action, EntryRules& rules) {
  struct stat status {};
  if (::fstat(root.held, &status) != 0) return ErrorFromErrno(errno, root.name);
  MountOf found;
  if (!FindMount(root.held, "", found)) return ErrorFromErrno(errno, root.name);
  if (!(found == root.mount)) return kAccessDenied;
  // Emptied, it must be entered, listed and written by its owner.
  if (action == TreeAction::kRemove && (status.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmod(root.held, status.st_mode | S_IRWXU);
  }
  std::unique_ptr<Directory> tree;
  if (const ErrorCode code =
          HoldDirectory(FileDescriptor(::fcntl(root.held, F_DUPFD_CLOEXEC, 0)), rules, tree);
      code != kOk) {
    return code;
  }
  TreeRules visitor(root.mount, action, status.st_uid == ::geteuid());
  return visitor.Finish(WalkTree(*tree, visitor), root.parent, root.name);
}

ErrorCode CheckRoot(const TreeRoot& root, EntryRules& rules) {
  // The tree's own entry goes from its parent.
  if (::faccessat(root.parent, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return ErrorFromErrno(errno, root.path);
  }
  return root.isDirectory ? WalkRoot(root, TreeAction::kCheck, rules) : kOk;
}

ErrorCode RemoveRoot(const TreeRoot& root, EntryRules& rules) {
  if (root.isDirectory) return WalkRoot(root, TreeAction::kRemove, rules);
  // A link (or a file) in the tree's place is removed as itself.
  if (::unlinkat(root.parent, root.name.c_str(), 0) != 0) return ErrorFromErrno(errno, root.path);
  return kOk;
}

}  // namespace

ErrorCode PosixFileSystem::DeleteDirectoryTree(const std::string& path) {
  TreeRoot root;
  if (const ErrorCode code = OpenTreeRoot(held_, path, root); code != kOk) return code;
  const ErrorCode code = RemoveRoot(root, rules_);
  held_.Forget(root.path);
  return code;
}

ErrorCode EntryRules::CheckTree(int parent, const std::string& name) {
  TreeRoot root;
  if (const ErrorCode code = OpenTreeRootIn(held_, parent, name, root); code != kOk) return code;
  return CheckRoot(root, *this);
}

ErrorCode EntryRules::RemoveTree(int parent, const std::string& name) {
  TreeRoot root;
  if (const ErrorCode code = OpenTreeRootIn(held_, parent, name, root); code != kOk) return code;
  const ErrorCode code = RemoveRoot(root, *this);
  // A hold of the tree by its path goes with it.
  if (root.isDirectory) held_.Forget(root.status);
  return code;
}

}  // namespace o2t
