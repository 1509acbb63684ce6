// The FileSystem of Linux and other POSIX systems.
#include "platform/posix/PosixFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/TextEncoding.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

std::optional<int> LocalYear(std::time_t time) {
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) return std::nullopt;
  return local.tm_year + 1900;
}

}  // namespace

std::string_view PosixFileSystem::Separator() const { return "/"; }

std::string PosixFileSystem::CurrentDirectory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  if (!path.ends_with('/')) path += '/';
  return path;
}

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

int PosixFileSystem::Locate(const std::string& path, EntryAt& entry) {
  // The exact spelling wins, and the held directory tells whether it is
  // there; only a name that is not is resolved, by a walk of the path from
  // its start, as before. Whatever fails here is met again that way.
  if (held_.Locate(path, entry) == 0 && (entry.exists || HasNoOtherSpelling(entry.name))) {
    return 0;
  }
  return held_.Locate(ResolveName(path), entry);
}

int PosixFileSystem::LocateFollowed(const std::string& path, EntryAt& entry) {
  if (const int error = Locate(path, entry); error != 0) return error;
  return FollowLinks(entry);
}

ErrorCode PosixFileSystem::Replaceable(const std::string& path, const EntryAt& located,
                                       bool& exists, struct stat& final) {
  // What a link leads to decides, as Windows decides it for an in-place
  // open for writing: a directory or a file without write bits is refused
  // (5) even for root, and so is anything but a file on disk. A work file
  // of the program's own is never written through a link.
  if (located.exists && IsWorkFileName(located.name) &&
      !IsOwnLeftover(located.status, located.directory)) {
    return kAccessDenied;
  }
  EntryAt followed;
  followed.directory = located.directory;
  followed.name = located.name;
  followed.exists = located.exists;
  followed.status = located.status;
  if (const int error = FollowLinks(followed); error != 0) return ErrorFromErrno(error, path);
  exists = followed.exists;
  final = followed.status;
  if (exists) {
    if (!S_ISREG(final.st_mode) || !HasWriteBit(final) ||
        LinkedWhereOthersWrite(final, followed.directory)) {
      return kAccessDenied;
    }
    if (::faccessat(followed.directory, followed.name.c_str(), W_OK,
                    AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      return ErrorFromErrno(errno, path);
    }
  }
  // The replacement is created beside the entry and renamed over it.
  if (::faccessat(located.directory, ".", W_OK, AT_EACCESS) != 0) {
    return ErrorFromErrno(errno, path);
  }
  return kOk;
}

ErrorCode PosixFileSystem::OpenInput(const std::string& path, std::unique_ptr<InputFile>& out) {
  out.reset();
  EntryAt entry;
  if (const int error = LocateFollowed(path, entry); error != 0) {
    return ErrorFromErrno(error, path);
  }
  if (!entry.exists) return ErrorFromErrno(ENOENT, entry.path);
  // Anything but a file is refused before it is opened: opening a device
  // may act on it (the open below waits on nothing either, should the
  // entry change meanwhile).
  if (!S_ISREG(entry.status.st_mode)) return kAccessDenied;
  // A work file of the program (the journal above all) is its own regular
  // file, never reached through a link, and checked on the descriptor that
  // is read: one swapped in after CheckOwnWorkFile is not read.
  const bool workFile = IsWorkFileName(LastComponentOf(entry.path));
  if (workFile && entry.throughLink) return kAccessDenied;
  return OpenPosixInput(entry.directory, entry.name, entry.path, entry.throughLink, workFile, out);
}

ErrorCode PosixFileSystem::OpenReplacement(const std::string& path, Durability durability,
                                           std::unique_ptr<OutputFile>& out) {
  out.reset();
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  bool exists = false;
  struct stat status {};
  if (const ErrorCode code = Replaceable(path, entry, exists, status); code != kOk) return code;
  return OpenPosixReplacement(entry.directory, entry.name, entry.path, exists ? &status : nullptr,
                              durability, out);
}

ErrorCode PosixFileSystem::CheckReplaceable(const std::string& path) {
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  bool exists = false;
  struct stat status {};
  return Replaceable(path, entry, exists, status);
}

ErrorCode PosixFileSystem::ReplaceFile(const std::string& from, const std::string& to,
                                       Durability durability) {
  EntryAt source;
  if (const int error = Locate(from, source); error != 0) return ErrorFromErrno(error, from);
  if (!source.exists) return ErrorFromErrno(ENOENT, source.path);
  // The staged file is opened once, never through a link, and must be the
  // program's own: one swapped for another user's file, a second link of
  // some other file or a FIFO gives nothing away and changes nothing.
  FileDescriptor staged;
  struct stat stagedStatus {};
  if (!S_ISREG(source.status.st_mode)) return kAccessDenied;
  if (const int error =
          OpenRegularAt(source.directory, source.name, O_RDONLY, staged, stagedStatus);
      error != 0) {
    return ErrorFromErrno(error, from);
  }
  if (stagedStatus.st_nlink != 1 ||
      (KeepsOwners(staged.Get()) && stagedStatus.st_uid != ::geteuid())) {
    return kAccessDenied;
  }
  EntryAt target;
  if (const int error = Locate(to, target); error != 0) return ErrorFromErrno(error, to);
  bool exists = false;
  struct stat status {};
  if (const ErrorCode code = Replaceable(to, target, exists, status); code != kOk) return code;
  if (exists && SameEntry(stagedStatus, status)) return kOk;
  if (target.exists && !RenameKeepsIdentityAt(target.directory, target.name)) {
    return WriteBackOver(staged.Get(), source.directory, source.name, target.directory, target.name,
                         target.path, durability);
  }
  if (exists) {
    // The permission bits and owner of the file replaced, given on the
    // staged file's own descriptor.
    if (::geteuid() == 0) {
      [[maybe_unused]] const int ignored = ::fchown(staged.Get(), status.st_uid, status.st_gid);
    }
    if (::fchmod(staged.Get(), status.st_mode & 07777) != 0) return ErrorFromErrno(errno, from);
  }
  // The data must be on disk before the name points at it.
  if (durability == Durability::kDurable && ::fdatasync(staged.Get()) != 0) {
    return ErrorFromErrno(errno, from);
  }
  if (::renameat(source.directory, source.name.c_str(), target.directory, target.name.c_str()) !=
      0) {
    return ErrorFromErrno(errno, to);
  }
  if (durability == Durability::kDurable) {
    SyncDirectory(target.directory);
    if (source.directory != target.directory) SyncDirectory(source.directory);
  }
  return kOk;
}

ErrorCode PosixFileSystem::FlushDirectory(const std::string& directory) {
  const int fd = held_.Open(ResolveName(directory));
  if (fd < 0) return ErrorFromErrno(errno, directory);
#if defined(__linux__) && !defined(O2T_SKIP_SYNC_FLUSH)
  // One call writes out everything pending on that file system.
  if (::syncfs(fd) != 0) return ErrorFromErrno(errno, directory);
#elif !defined(O2T_SKIP_SYNC_FLUSH)
  ::sync();
#endif
  return kOk;
}

ErrorCode PosixFileSystem::CreateEmptyFile(const std::string& path) {
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  if (::faccessat(entry.directory, ".", W_OK, AT_EACCESS) != 0) {
    return ErrorFromErrno(errno, path);
  }
  FileDescriptor file;
  if (!entry.exists) {
    // A new file: never made through a link, private until it is complete.
    int fd = -1;
    do {
      fd = ::openat(entry.directory, entry.name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ErrorFromErrno(errno == EEXIST ? EACCES : errno, path);
    file.Reset(fd);
    if (::fchmod(fd, CreationMode()) != 0) return ErrorFromErrno(errno, path);
  } else {
    // An existing one is emptied: a file on disk, reached through a link
    // only by the owner rule, with one link (emptying a second name of some
    // other file would empty that file).
    if (const int error = FollowLinks(entry); error != 0) return ErrorFromErrno(error, path);
    if (!entry.exists || !S_ISREG(entry.status.st_mode) || !HasWriteBit(entry.status) ||
        entry.status.st_nlink != 1) {
      return kAccessDenied;
    }
    struct stat status {};
    if (const int error = OpenRegularAt(entry.directory, entry.name, O_WRONLY, file, status);
        error != 0) {
      return ErrorFromErrno(error, path);
    }
    if (status.st_nlink != 1) return kAccessDenied;
    if (::ftruncate(file.Get(), 0) != 0) return ErrorFromErrno(errno, path);
  }
  if (::fsync(file.Get()) != 0) return ErrorFromErrno(errno, path);
  if (const int error = file.Close(); error != 0) return ErrorFromErrno(error, path);
  SyncDirectory(entry.directory);
  return kOk;
}

std::optional<int> PosixFileSystem::LastWriteYear(const std::string& path) {
  EntryAt entry;
  if (LocateFollowed(path, entry) != 0 || !entry.exists || !S_ISREG(entry.status.st_mode)) {
    return std::nullopt;
  }
  return LocalYear(entry.status.st_mtime);
}

bool PosixFileSystem::DirectoryExists(const std::string& path) {
  EntryAt entry;
  return LocateFollowed(path, entry) == 0 && entry.exists && S_ISDIR(entry.status.st_mode);
}

bool PosixFileSystem::ListDirectory(const std::string& directory, std::string_view suffix,
                                    std::vector<DirectoryEntry>& entries) {
  entries.clear();
  const int held = held_.OpenForListing(ResolveName(directory));
  return held >= 0 && ListEntriesAt(held, suffix, entries) == 0;
}

bool PosixFileSystem::DeleteFile(const std::string& path) {
  EntryAt entry;
  if (Locate(path, entry) != 0 || !entry.exists || S_ISDIR(entry.status.st_mode)) return false;
  // A read-only file stays, as on Windows; so does anything at a work-file
  // name that is not a file of the running user's own.
  if (S_ISREG(entry.status.st_mode) && !HasWriteBit(entry.status)) return false;
  if (IsWorkFileName(entry.name) && !IsOwnLeftover(entry.status, entry.directory)) return false;
  return ::unlinkat(entry.directory, entry.name.c_str(), 0) == 0;
}

ErrorCode PosixFileSystem::CheckOwnWorkFile(const std::string& path) {
  EntryAt entry;
  if (const int error = Locate(path, entry); error != 0) return ErrorFromErrno(error, path);
  if (!entry.exists) return ErrorFromErrno(ENOENT, entry.path);
  return IsOwnWorkFile(entry.status, entry.directory) ? kOk : kAccessDenied;
}

ErrorCode PosixFileSystem::FreeSpace(const std::string& directory, std::uint64_t& bytes) {
  const int fd = held_.Open(ResolveName(directory));
  if (fd < 0) return ErrorFromErrno(errno, directory);
  struct statvfs status {};
  if (::fstatvfs(fd, &status) != 0) return ErrorFromErrno(errno, directory);
  bytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
  return kOk;
}

bool PosixFileSystem::PauseBeforeRetry(ErrorCode /*code*/, unsigned /*retry*/) { return false; }

std::unique_ptr<FileSystem> CreateSystemFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace o2t
