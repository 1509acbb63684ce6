// The rules for one entry of the base, for both ways of naming it.
#include "platform/posix/PosixEntryRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/NameSpelling.h"
#include "platform/posix/PosixFiles.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

// Whether the running user may make and rename entries in `directory`;
// `path` is for the error code.
ErrorCode DirectoryWritable(int directory, const std::string& path) {
  if (::faccessat(directory, ".", W_OK, AT_EACCESS) != 0) return ErrorFromErrno(errno, path);
  return kOk;
}

}  // namespace

int LocateIn(int directory, const std::string& name, EntryAt& entry) {
  entry.owned.Close();
  entry.throughLink = false;
  entry.directory = directory;
  entry.name = name;
  entry.path.clear();
  if (const int error = entry.Refresh(); error != 0 || entry.exists || HasNoOtherSpelling(name)) {
    return error;
  }
  // The listing, as ResolveName reads it, for another spelling.
  std::vector<DirectoryEntry> listed;
  if (ListEntriesAt(directory, "", listed) != 0) return 0;
  const std::string wanted = NameAsUtf8(name);
  std::string found;
  for (const DirectoryEntry& candidate : listed) {
    if (IsBetterSpelling(candidate.name, wanted, found)) found = candidate.name;
  }
  if (found.empty()) return 0;
  entry.name = found;
  return entry.Refresh();
}

ErrorCode EntryRules::FileReplaceable(const std::string& path, const EntryAt& located, bool& exists,
                                      struct stat& final) {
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
  if (!exists) return kOk;
  if (!S_ISREG(final.st_mode) || !HasWriteBit(final) ||
      LinkedWhereOthersWrite(final, followed.directory)) {
    return kAccessDenied;
  }
  // The check of the staging, asked again at the commit, has its answer
  // still while nothing that decides it has changed.
  if (known_.FoundWritable(final)) return kOk;
  if (::faccessat(followed.directory, followed.name.c_str(), W_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno, path);
  }
  known_.RememberWritable(final);
  return kOk;
}

ErrorCode EntryRules::Replaceable(const std::string& path, const EntryAt& located, bool& exists,
                                  struct stat& final) {
  if (const ErrorCode code = FileReplaceable(path, located, exists, final); code != kOk) {
    return code;
  }
  // The replacement is created beside the entry and renamed over it.
  return DirectoryWritable(located.directory, path);
}

ErrorCode EntryRules::OpenInput(EntryAt& entry, const std::string& path,
                                std::unique_ptr<InputFile>& out) {
  out.reset();
  // A work file of the program (the journal above all) is its own regular
  // file, never reached through a link, and checked on the descriptor that
  // is read: one swapped in after CheckOwnWorkFile is not read.
  const bool workFile = IsWorkFileName(path.empty() ? entry.name : LastComponentOf(path));
  if (const int error = FollowLinks(entry); error != 0) return ErrorFromErrno(error, path);
  if (!entry.exists) return ErrorFromErrno(ENOENT, path);
  // Anything but a file is refused before it is opened: opening a device
  // may act on it (the open below waits on nothing either, should the
  // entry change meanwhile).
  if (!S_ISREG(entry.status.st_mode)) return kAccessDenied;
  if (workFile && entry.throughLink) return kAccessDenied;
  return OpenPosixInput(entry.directory, entry.name, path, entry.throughLink, workFile, out);
}

ErrorCode EntryRules::Inspect(EntryAt& entry, const std::string& path, FileFacts& facts) {
  facts = {};
  if (const int error = FollowLinks(entry); error != 0) return ErrorFromErrno(error, path);
  if (!entry.exists) return ErrorFromErrno(ENOENT, path);
  facts.isDiskFile = S_ISREG(entry.status.st_mode);
  facts.isDirectory = S_ISDIR(entry.status.st_mode);
  facts.size = static_cast<std::uint64_t>(entry.status.st_size);
  if (facts.isDiskFile) facts.allocated = 512 * static_cast<std::uint64_t>(entry.status.st_blocks);
  facts.readOnly = facts.isDiskFile && (entry.status.st_mode & 0222) == 0;
  return kOk;
}

ErrorCode EntryRules::Identify(EntryAt& entry, const std::string& path, FileIdentity& identity) {
  identity = {};
  if (const int error = FollowLinks(entry); error != 0) return ErrorFromErrno(error, path);
  if (!entry.exists) return ErrorFromErrno(ENOENT, path);
  identity.known = true;
  identity.volume = static_cast<std::uint64_t>(entry.status.st_dev);
  identity.index = static_cast<std::uint64_t>(entry.status.st_ino);
  return kOk;
}

ErrorCode EntryRules::OpenReplacement(const EntryAt& entry, const std::string& path,
                                      Durability durability, std::unique_ptr<OutputFile>& out) {
  out.reset();
  bool exists = false;
  struct stat status {};
  if (const ErrorCode code = FileReplaceable(path, entry, exists, status); code != kOk) {
    return code;
  }
  // A file made under its own name asks its directory by its exclusive
  // creation, which fails as the check would; anything else is written in
  // full before its rename, so the directory is asked first.
  if (!WrittenUnderItsName(entry.name, exists, durability)) {
    if (const ErrorCode code = DirectoryWritable(entry.directory, path); code != kOk) return code;
  }
  return OpenPosixReplacement(entry.directory, entry.name, path, exists ? &status : nullptr,
                              durability, user_, out);
}

ErrorCode EntryRules::CheckReplaceable(const EntryAt& entry, const std::string& path) {
  bool exists = false;
  struct stat status {};
  return Replaceable(path, entry, exists, status);
}

ErrorCode EntryRules::Replace(const EntryAt& source, const std::string& from, const EntryAt& target,
                              const std::string& to, Durability durability) {
  if (!source.exists) return ErrorFromErrno(ENOENT, from);
  // The staged file is opened once, never through a link, and must be the
  // program's own: one swapped for another user's file, a second link of
  // some other file or a FIFO gives nothing away and changes nothing.
  FileDescriptor staged;
  struct stat stagedStatus {};
  if (!S_ISREG(source.status.st_mode)) return kAccessDenied;
  if (const int error = OpenRegularAt(source.directory, source.name, O_RDONLY, staged, stagedStatus,
                                      Blocking::kLeftNonBlocking);
      error != 0) {
    return ErrorFromErrno(error, from);
  }
  if (stagedStatus.st_nlink != 1 ||
      (known_.KeepsOwners(staged.Get(), stagedStatus.st_dev, KeepsOwners) &&
       stagedStatus.st_uid != user_.uid)) {
    return kAccessDenied;
  }
  bool exists = false;
  struct stat status {};
  if (const ErrorCode code = Replaceable(to, target, exists, status); code != kOk) return code;
  if (exists && SameEntry(stagedStatus, status)) return kOk;
  if (target.exists &&
      !RenameKeepsIdentityAt(target.directory, target.name, &target.status, user_)) {
    // The only path that reads the staged file.
    MakeBlocking(staged.Get());
    return WriteBackOver(staged.Get(), source.directory, source.name, target.directory, target.name,
                         to, durability);
  }
  if (exists) {
    // The permission bits and owner of the file replaced, given on the
    // staged file's own descriptor.
    if (user_.IsRoot() &&
        (stagedStatus.st_uid != status.st_uid || stagedStatus.st_gid != status.st_gid)) {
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

ErrorCode EntryRules::CreateEmpty(EntryAt& entry, const std::string& path) {
  if (const ErrorCode code = DirectoryWritable(entry.directory, path); code != kOk) return code;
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

ErrorCode EntryRules::CheckOwnWorkFile(const EntryAt& entry, const std::string& path) {
  if (!entry.exists) return ErrorFromErrno(ENOENT, path);
  return IsOwnWorkFile(entry.status, entry.directory) ? kOk : kAccessDenied;
}

}  // namespace o2t
