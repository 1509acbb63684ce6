// Reading, mapping and replacing files on POSIX systems, keeping each file's identity.
#include "platform/posix/PosixFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ReplacementFile.h"
#include "platform/posix/MappingGuard.h"
#include "platform/posix/PosixEntries.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
// Writes all of `data` to `fd`, however the system splits it.
ErrorCode WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorFromErrno(errno, path);
    if (n == 0) return kDiskFull;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return kOk;
}

namespace {

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int fd, std::string path, std::uint64_t size, bool survivesReplacement)
      : fd_(fd), path_(std::move(path)), size_(size), survivesReplacement_(survivesReplacement) {}

  ErrorCode Read(char* buffer, std::size_t capacity, std::size_t& got) override {
    got = 0;
    ssize_t n = 0;
    do {
      n = ::read(fd_.Get(), buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return ErrorFromErrno(errno, path_);
    got = static_cast<std::size_t>(n);
    return kOk;
  }

  std::uint64_t SizeHint() const override { return size_; }

  std::unique_ptr<MappedFile> Map() override;

 private:
  FileDescriptor fd_;
  std::string path_;
  std::uint64_t size_;
  bool survivesReplacement_;
};

class PosixMappedFile final : public MappedFile {
 public:
  PosixMappedFile(void* data, std::size_t size, bool survivesReplacement)
      : data_(data),
        size_(size),
        survivesReplacement_(survivesReplacement),
        guard_(std::make_unique<MappingGuard>(data, size)) {}
  ~PosixMappedFile() override {
    guard_.reset();  // no longer watched before the addresses may be reused
    ::munmap(data_, size_);
  }
  PosixMappedFile(const PosixMappedFile&) = delete;
  PosixMappedFile& operator=(const PosixMappedFile&) = delete;

  const char* Data() const override { return static_cast<const char*>(data_); }
  std::size_t Size() const override { return size_; }
  bool SurvivesReplacement() const override { return survivesReplacement_; }
  bool Intact() const override { return !guard_->Damaged(); }
  bool Watched() const { return guard_->Watched(); }

 private:
  void* data_;
  std::size_t size_;
  bool survivesReplacement_;
  std::unique_ptr<MappingGuard> guard_;
};

// Whether another user could cut the file short or change it while it is
// mapped: then it is read into memory of the program's own instead.
bool OthersMayChange(const struct stat& status, const RunningUser& user) {
  return status.st_uid != user.uid || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::unique_ptr<MappedFile> PosixInputFile::Map() {
  // A small file, by its size when opened, is read without asking again.
  if (size_ < static_cast<std::uint64_t>(kSmallestMappedFile)) return nullptr;
  struct stat status {};
  const RunningUser user = RunningUser::Current();
  if (::fstat(fd_.Get(), &status) != 0 || status.st_size < kSmallestMappedFile ||
      static_cast<std::uint64_t>(status.st_size) > SIZE_MAX || OthersMayChange(status, user)) {
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // Not populated here: the first pass over a table, its line count, faults
  // the pages in with two threads, each its half, in about half the time
  // that populating them in this call takes.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_.Get(), 0);
  if (data == MAP_FAILED) return nullptr;
  // A replacement by rename leaves the mapped file as it is; one written
  // back in place changes the very bytes mapped.
  auto mapped = std::make_unique<PosixMappedFile>(
      data, size, survivesReplacement_ && RenameKeepsIdentity(status, fd_.Get(), user));
  // A file cut short under an unwatched mapping would end the process.
  if (!mapped->Watched()) return nullptr;
  return mapped;
}

// Writes to the temporary file beside the target, private to its owner
// while it is written; Commit gives it its final mode on its descriptor and
// renames it over the target. Until then the target is untouched, and an
// abandoned or failed replacement removes its temporary file. A new work
// file is written under its own name (`temporary` is the target): Commit
// only gives it its mode.
class PosixOutputFile final : public ReplacementFile {
 public:
  PosixOutputFile(int fd, int directory, std::string temporary, std::string target,
                  std::string path, mode_t finalMode, Durability durability,
                  const RunningUser& user)
      : fd_(fd),
        directory_(directory),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        path_(std::move(path)),
        finalMode_(finalMode),
        durability_(durability),
        user_(user),
        inPlace_(temporary_ == target_) {}

  ~PosixOutputFile() override { AbandonUnlessFinished(); }

 private:
  ErrorCode WriteThrough(const char* data, std::size_t size) override {
    return writeback_.Write(fd_.Get(), data, size, path_);
  }

  ErrorCode Finish() override {
    [[maybe_unused]] const bool durable = durability_ == Durability::kDurable;
#ifndef O2T_SKIP_SYNC_DURABLE_WRITE
    if (durable && ::fdatasync(fd_.Get()) != 0) return ErrorFromErrno(errno, path_);
#endif
    if (inPlace_) {
      if (::fchmod(fd_.Get(), finalMode_) != 0) return ErrorFromErrno(errno, path_);
      if (const int error = fd_.Close(); error != 0) return ErrorFromErrno(error, path_);
      return kOk;
    }
    // The target may have been made read-only, or a link another user may
    // not lead us through, since the replacement began.
    EntryAt target;
    target.directory = directory_.Get();
    target.name = target_;
    if (const int error = target.Refresh(); error != 0) return ErrorFromErrno(error, path_);
    const bool wasLink = target.exists && S_ISLNK(target.status.st_mode);
    // A work file of the program's own is never written through a link,
    // nor over anything at its name that is not its own.
    if (target.exists && IsWorkFileName(target_) &&
        !IsOwnLeftover(target.status, directory_.Get())) {
      return kAccessDenied;
    }
    if (const int error = FollowLinks(target); error != 0) return ErrorFromErrno(error, path_);
    if (target.exists && (!S_ISREG(target.status.st_mode) || !HasWriteBit(target.status))) {
      return kAccessDenied;
    }
    // A file that a rename would not leave the same (a link, another
    // owner...) receives the bytes in place instead.
    if (wasLink || !RenameKeepsIdentityAt(directory_.Get(), target_,
                                          target.exists ? &target.status : nullptr, user_)) {
      return WriteBackOver(fd_.Get(), directory_.Get(), temporary_, directory_.Get(), target_,
                           path_, durability_);
    }
    if (::fchmod(fd_.Get(), finalMode_) != 0) return ErrorFromErrno(errno, path_);
    if (const int error = fd_.Close(); error != 0) return ErrorFromErrno(error, path_);
    if (::renameat(directory_.Get(), temporary_.c_str(), directory_.Get(), target_.c_str()) != 0) {
      return ErrorFromErrno(errno, path_);
    }
#if !defined(O2T_SKIP_SYNC_DURABLE_WRITE) && !defined(O2T_SKIP_SYNC_RENAME_DIR)
    if (durable) SyncDirectory(directory_.Get());
#endif
    return kOk;
  }

  void Abandon() override {
    fd_.Close();
    ::unlinkat(directory_.Get(), temporary_.c_str(), 0);
  }

  FileDescriptor fd_;
  FileDescriptor directory_;
  std::string temporary_;
  std::string target_;
  std::string path_;
  mode_t finalMode_;
  Durability durability_;
  RunningUser user_;
  bool inPlace_;
  WritebackStarter writeback_;
};

}  // namespace

FileDescriptor::~FileDescriptor() { Close(); }

int FileDescriptor::Close() {
  if (fd_ < 0) return 0;
  const int result = ::close(fd_);
  fd_ = -1;
  // After EINTR the descriptor is gone on Linux; the data may still be
  // written, so it is not counted as a failure.
  return result != 0 && errno != EINTR ? errno : 0;
}

void SyncDirectory(int directoryFd) { ::fsync(directoryFd); }

mode_t CreationMode() {
  // The umask can only be read by setting it; the program makes its files
  // on one thread.
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return 0666 & ~mask;
}

ErrorCode OpenPosixInput(int directory, const std::string& name, const std::string& path,
                         bool throughLink, bool ownWorkFile, std::unique_ptr<InputFile>& out) {
  out.reset();
  FileDescriptor fd;
  struct stat status {};
  // Windows opens no directory for reading, and a table is a file on disk.
  if (const int error = OpenRegularAt(directory, name, O_RDONLY, fd, status); error != 0) {
    return ErrorFromErrno(error, path);
  }
  if (ownWorkFile && !IsOwnWorkFile(status, fd.Get())) return kAccessDenied;
  if (LinkedWhereOthersWrite(status, directory)) return kAccessDenied;
  out = std::make_unique<PosixInputFile>(fd.Release(), path,
                                         static_cast<std::uint64_t>(status.st_size), !throughLink);
  return kOk;
}

bool RenameKeepsIdentity(const struct stat& status, int fd, const RunningUser& user) {
  if (!S_ISREG(status.st_mode) || status.st_nlink > 1) return false;
  // Root gives the new file any owner; others only their own.
  if (!user.IsRoot() && (status.st_uid != user.uid || status.st_gid != user.gid)) return false;
  const ssize_t attributes = ::flistxattr(fd, nullptr, 0);
  return attributes == 0 || (attributes < 0 && (errno == ENOTSUP || errno == ENOSYS));
}

bool RenameKeepsIdentityAt(int directory, const std::string& name, const struct stat* entry,
                           const RunningUser& user) {
  if (entry == nullptr) return true;
  if (!S_ISREG(entry->st_mode) || entry->st_nlink > 1) return false;
  // Its extended attributes are read from a descriptor of this very file,
  // which reads nothing else: it may stay non-blocking. An entry gone since
  // it was looked up is no entry.
  FileDescriptor fd;
  struct stat status {};
  if (const int error =
          OpenRegularAt(directory, name, O_RDONLY, fd, status, Blocking::kLeftNonBlocking);
      error != 0) {
    return error == ENOENT;
  }
  return status.st_ino == entry->st_ino && status.st_dev == entry->st_dev &&
         RenameKeepsIdentity(status, fd.Get(), user);
}

ErrorCode WriteBackOver(int source, int sourceDirectory, const std::string& sourceName,
                        int targetDirectory, const std::string& targetName,
                        const std::string& targetPath, Durability durability) {
  struct stat sourceStatus {};
  if (::fstat(source, &sourceStatus) != 0) return ErrorFromErrno(errno, targetPath);
  EntryAt target;
  target.directory = targetDirectory;
  target.name = targetName;
  if (const int error = target.Refresh(); error != 0) return ErrorFromErrno(error, targetPath);
  if (const int error = FollowLinks(target); error != 0) return ErrorFromErrno(error, targetPath);
  if (!target.exists) return ErrorFromErrno(ENOENT, targetPath);
  FileDescriptor out;
  struct stat targetStatus {};
  if (const int error = OpenRegularAt(target.directory, target.name, O_WRONLY, out, targetStatus);
      error != 0) {
    return ErrorFromErrno(error, targetPath);
  }
  if (!HasWriteBit(targetStatus) || LinkedWhereOthersWrite(targetStatus, target.directory)) {
    return kAccessDenied;
  }
  const auto size = static_cast<std::uint64_t>(sourceStatus.st_size);
#ifdef __linux__
  if (size > static_cast<std::uint64_t>(targetStatus.st_size) &&
      ::fallocate(out.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    return kDiskFull;
  }
#endif
  std::vector<char> buffer(std::size_t{1} << 20);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrorFromErrno(errno, targetPath);
    if (got == 0) break;
    const ErrorCode code =
        WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(got), targetPath);
    if (code != kOk) return code;
    offset += got;
  }
  if (::ftruncate(out.Get(), static_cast<off_t>(size)) != 0) {
    return ErrorFromErrno(errno, targetPath);
  }
  // The staged bytes may go only once the table holds them for good.
  if (::fsync(out.Get()) != 0) return ErrorFromErrno(errno, targetPath);
  if (const int error = out.Close(); error != 0) return ErrorFromErrno(error, targetPath);
  if (::unlinkat(sourceDirectory, sourceName.c_str(), 0) != 0) {
    return ErrorFromErrno(errno, targetPath);
  }
  if (durability == Durability::kDurable) SyncDirectory(sourceDirectory);
  return kOk;
}

bool WrittenUnderItsName(const std::string& name, bool exists, Durability durability) {
  // There is nothing to keep, and one cut short is a leftover that the next
  // start removes as it removes a temporary file. That spares a rename for
  // every staged table.
  return !exists && durability == Durability::kDeferred && IsWorkFileName(name);
}

ErrorCode OpenPosixReplacement(int directory, const std::string& name, const std::string& path,
                               const struct stat* target, Durability durability,
                               const RunningUser& user, std::unique_ptr<OutputFile>& out) {
  out.reset();
  const bool inPlace = WrittenUnderItsName(name, target != nullptr, durability);
  const std::string temporary = inPlace ? name : TemporaryPathFor(name);
  // What an interrupted run of ours left there goes; whatever else stands
  // there (another user's file, a link, a second name of some file) was
  // not ours to take, and stops the replacement. (At a new work file's own
  // name nothing stood when it was checked, and whatever stands there now
  // makes its exclusive creation fail.)
  struct stat left {};
  if (!inPlace && ::fstatat(directory, temporary.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!IsOwnLeftover(left, directory)) return kAccessDenied;
    if (::unlinkat(directory, temporary.c_str(), 0) != 0 && errno != ENOENT) {
      return ErrorFromErrno(errno, path);
    }
  } else if (!inPlace && errno != ENOENT) {
    return ErrorFromErrno(errno, path);
  }
  int fd = -1;
  do {
    fd = ::openat(directory, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorFromErrno(errno == EEXIST ? EACCES : errno, path);
  FileDescriptor file(fd);
  // Nobody else reads it while it is written: the umask and a default
  // access list can only take bits from the 0600 it is created with. Its
  // final bits are set once it is written.
  // The replacement keeps the owner (when we may give it) and the exact
  // permission bits of the file it replaces. A work file of the program's
  // own stays private to it, whatever stood at its name: a journal or
  // staged file that others could read or write would show them a table
  // and would not be trusted by the next start.
  mode_t finalMode = 0600;
  if (IsWorkFileName(name)) {
    // Private, as created.
  } else if (target != nullptr) {
    finalMode = target->st_mode & 07777;
    if (user.IsRoot() && (target->st_uid != user.uid || target->st_gid != user.gid)) {
      [[maybe_unused]] const int ignored = ::fchown(fd, target->st_uid, target->st_gid);
    }
  } else {
    finalMode = CreationMode();
  }
  const int held = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return ErrorFromErrno(errno, path);
  out = std::make_unique<PosixOutputFile>(file.Release(), held, temporary, name, path, finalMode,
                                          durability, user);
  return kOk;
}

}  // namespace o2t
