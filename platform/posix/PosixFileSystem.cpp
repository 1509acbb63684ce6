#include "platform/posix/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/TextEncoding.h"
#include "platform/posix/PosixDirectoryTree.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

// Whether the file at `diskPath` could be opened for writing in place now,
// as Windows decides it: a directory or a file without write bits is
// refused (5) even for root, a missing file is fine when its directory
// exists. `status` is filled when the file exists.
ErrorCode ReplaceableStatus(const std::string& diskPath, struct stat& status, bool& exists) {
  exists = ::stat(diskPath.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) return ErrorFromErrno(errno, diskPath);
  if (exists) {
    if (S_ISDIR(status.st_mode) || !HasWriteBit(status)) return kAccessDenied;
    if (::access(diskPath.c_str(), W_OK) != 0) return ErrorFromErrno(errno, diskPath);
  }
  // The replacement is created beside the target and renamed over it.
  const std::string directory = ParentOf(diskPath);
  if (::access(directory.c_str(), W_OK) != 0) {
    return errno == ENOENT ? kPathNotFound : ErrorFromErrno(errno, diskPath);
  }
  return kOk;
}

// Local times that an MS-DOS date and time can express (1980 to 2107).
bool IsDosTime(std::time_t time) {
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return false;
  const int year = local.tm_year + 1900;
  return year >= 1980 && year <= 2107;
}

// Renames without ever replacing an existing entry. False when `to` exists.
bool RenameNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(SYS_renameat2)
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) ==
      0) {
    return true;
  }
  if (errno != ENOSYS && errno != EINVAL) return false;
#endif
  // A second name for the file, then the first removed: link() refuses an
  // existing name. Directories and file systems without links fall back to
  // a checked rename.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat status {};
  if (::lstat(to.c_str(), &status) == 0 || errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory whose tree is removed: its parent, opened, its name and the
// mount it belongs to, which is that of the parent, so that a directory
// that is itself a mount point is not entered either.
struct TreeRoot {
  FileDescriptor parent;
  std::string name;
  MountOf mount;
};

ErrorCode OpenTreeRoot(const std::string& path, TreeRoot& root) {
  const std::string target = ResolveName(WithoutTrailingSeparators(path));
  root.name = LastComponentOf(target);
  if (root.name.empty() || root.name == "." || root.name == ".." || root.name == "/") {
    return kAccessDenied;
  }
  const std::string parent = ParentOf(target);
  root.parent.Reset(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.parent.IsOpen()) return ErrorFromErrno(errno, parent);
  if (!FindMount(root.parent.Get(), "", root.mount)) return ErrorFromErrno(errno, parent);
  struct stat status {};
  if (::fstatat(root.parent.Get(), root.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno, target);
  }
  return kOk;
}

}  // namespace

std::string_view PosixFileSystem::Separator() const { return "/"; }

std::string PosixFileSystem::ProgramDirectory() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "./";
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.rfind('/') + 1);
}

ErrorCode PosixFileSystem::OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) {
  return OpenPosixInput(ResolveName(path), out);
}

ErrorCode PosixFileSystem::OpenReplacement(const std::string& path, Durability durability,
                                           std::unique_ptr<OutputFile>& out) {
  out.reset();
  const std::string target = ResolveName(path);
  struct stat status {};
  bool exists = false;
  if (const ErrorCode code = ReplaceableStatus(target, status, exists); code != kOk) return code;
  return OpenPosixReplacement(target, exists ? &status : nullptr, durability, out);
}

ErrorCode PosixFileSystem::CheckReplaceable(const std::string& path) {
  struct stat status {};
  bool exists = false;
  return ReplaceableStatus(ResolveName(path), status, exists);
}

ErrorCode PosixFileSystem::ReplaceFile(const std::string& from, const std::string& to,
                                       Durability durability) {
  const std::string source = ResolveName(from);
  struct stat sourceStatus {};
  if (::lstat(source.c_str(), &sourceStatus) != 0) return ErrorFromErrno(errno, source);
  if (!S_ISREG(sourceStatus.st_mode)) return kAccessDenied;
  const std::string target = ResolveName(to);
  struct stat status {};
  bool exists = false;
  if (const ErrorCode code = ReplaceableStatus(target, status, exists); code != kOk) return code;
  if (exists && SameEntry(sourceStatus, status)) return kOk;
  if (exists && !RenameKeepsIdentity(target)) return WriteBackOver(source, target, durability);
  if (exists) {
    if (::geteuid() == 0) {
      [[maybe_unused]] const int ignored = ::lchown(source.c_str(), status.st_uid, status.st_gid);
    }
    if (::chmod(source.c_str(), status.st_mode & 07777) != 0) return ErrorFromErrno(errno, source);
  }
  if (durability == Durability::kDeferred) {
    if (::rename(source.c_str(), target.c_str()) != 0) return ErrorFromErrno(errno, target);
    return kOk;
  }
  {
    // The data must be on disk before the name points at it.
    const FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.IsOpen() && ::fdatasync(fd.Get()) != 0) return ErrorFromErrno(errno, source);
  }
  if (::rename(source.c_str(), target.c_str()) != 0) return ErrorFromErrno(errno, target);
  SyncDirectory(ParentOf(target));
  if (ParentOf(source) != ParentOf(target)) SyncDirectory(ParentOf(source));
  return kOk;
}

ErrorCode PosixFileSystem::FlushDirectory(const std::string& directory) {
  const FileDescriptor fd(
      ::open(ResolveName(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.IsOpen()) return ErrorFromErrno(errno, directory);
#ifdef __linux__
  // One call writes out everything pending on that file system.
  if (::syncfs(fd.Get()) != 0) return ErrorFromErrno(errno, directory);
#else
  ::sync();
#endif
  return kOk;
}

ErrorCode PosixFileSystem::CreateEmptyFile(const std::string& path) {
  const std::string target = ResolveName(path);
  struct stat status {};
  bool exists = false;
  if (const ErrorCode code = ReplaceableStatus(target, status, exists); code != kOk) return code;
  int fd = -1;
  do {
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorFromErrno(errno, target);
  FileDescriptor file(fd);
  if (::fsync(file.Get()) != 0) return ErrorFromErrno(errno, target);
  if (const int error = file.Close(); error != 0) return ErrorFromErrno(error, target);
  SyncDirectory(ParentOf(target));
  return kOk;
}

bool PosixFileSystem::FileExists(const std::string& path) {
  struct stat status {};
  return ::stat(ResolveName(path).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         IsDosTime(status.st_mtime);
}

bool PosixFileSystem::DirectoryExists(const std::string& path) {
  return IsDirectory(ResolveName(path));
}

bool PosixFileSystem::ListDirectory(const std::string& directory, std::string_view suffix,
                                    std::vector<DirectoryEntry>& entries) {
  entries.clear();
  const std::string onDisk = ResolveName(directory);
  DIR* listing = ::opendir(onDisk.empty() ? "." : onDisk.c_str());
  if (listing == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The name goes out as its bytes: decoded, a Windows-1251 name could
    // stand for a UTF-8 one of the same letters.
    if (!EndsWithIgnoringAsciiCase(name, suffix)) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat status {};
      isDirectory =
          ::fstatat(::dirfd(listing), name.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back({std::move(name), isDirectory});
  }
  // A listing that broke off is no complete listing.
  const bool complete = errno == 0;
  ::closedir(listing);
  return complete;
}

bool PosixFileSystem::MoveFile(const std::string& from, const std::string& to) {
  const std::string source = ResolveName(from);
  struct stat sourceStatus {};
  if (::lstat(source.c_str(), &sourceStatus) != 0) return false;
  struct stat targetStatus {};
  if (::lstat(to.c_str(), &targetStatus) == 0) return false;
  const std::string target = ResolveName(to);
  if (target != to) {
    // Another spelling of an existing name: allowed only as a new spelling
    // of the file itself, as on Windows.
    if (::lstat(target.c_str(), &targetStatus) != 0 || !SameEntry(sourceStatus, targetStatus) ||
        ParentOf(source) != ParentOf(to)) {
      return false;
    }
    return ::rename(source.c_str(), to.c_str()) == 0;
  }
  return RenameNoReplace(source, to);
}

bool PosixFileSystem::DeleteFile(const std::string& path) {
  const std::string target = ResolveName(path);
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
  // A read-only file stays, as on Windows.
  if (S_ISREG(status.st_mode) && !HasWriteBit(status)) return false;
  return ::unlink(target.c_str()) == 0;
}

ErrorCode PosixFileSystem::InspectFile(const std::string& path, FileFacts& facts) {
  facts = {};
  const std::string target = ResolveName(path);
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) return ErrorFromErrno(errno, target);
  facts.isDiskFile = S_ISREG(status.st_mode);
  facts.size = static_cast<std::uint64_t>(status.st_size);
  return kOk;
}

ErrorCode PosixFileSystem::FreeSpace(const std::string& directory, std::uint64_t& bytes) {
  const std::string target = ResolveName(directory);
  struct statvfs status {};
  if (::statvfs(target.empty() ? "." : target.c_str(), &status) != 0) {
    return ErrorFromErrno(errno, target);
  }
  bytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
  return kOk;
}

ErrorCode PosixFileSystem::CheckTreeRemovable(const std::string& path) {
  TreeRoot root;
  if (const ErrorCode code = OpenTreeRoot(path, root); code != kOk) return code;
  return CheckTreeAt(root.parent.Get(), root.name, root.mount);
}

ErrorCode PosixFileSystem::DeleteDirectoryTree(const std::string& path) {
  TreeRoot root;
  if (const ErrorCode code = OpenTreeRoot(path, root); code != kOk) return code;
  return RemoveTreeAt(root.parent.Get(), root.name, root.mount);
}

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace o2t
