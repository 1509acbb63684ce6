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
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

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

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int fd, std::string path, std::uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}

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
bool OthersMayChange(const struct stat& status) {
  return status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::unique_ptr<MappedFile> PosixInputFile::Map() {
  struct stat status {};
  if (::fstat(fd_.Get(), &status) != 0 || status.st_size < kSmallestMappedFile ||
      static_cast<std::uint64_t>(status.st_size) > SIZE_MAX || OthersMayChange(status)) {
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;  // the whole file is parsed at once: fault it in in one go
#endif
  void* data = ::mmap(nullptr, size, PROT_READ, flags, fd_.Get(), 0);
  if (data == MAP_FAILED) return nullptr;
  // A replacement by rename leaves the mapped file as it is; one written
  // back in place changes the very bytes mapped.
  auto mapped = std::make_unique<PosixMappedFile>(data, size, RenameKeepsIdentity(path_));
  // A file cut short under an unwatched mapping would end the process.
  if (!mapped->Watched()) return nullptr;
  return mapped;
}

// Writes to the temporary file beside the target; Commit renames it over
// the target. Until then the target is untouched, and an abandoned or
// failed replacement removes its temporary file.
class PosixOutputFile final : public ReplacementFile {
 public:
  PosixOutputFile(int fd, std::string temporary, std::string target, Durability durability)
      : fd_(fd),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        durability_(durability) {}

  ~PosixOutputFile() override { AbandonUnlessFinished(); }

 private:
  ErrorCode WriteThrough(const char* data, std::size_t size) override {
    if (const ErrorCode code = WriteAll(fd_.Get(), data, size, temporary_); code != kOk)
      return code;
    written_ += size;
    // A large file is sent to the disk as it is written, so that the sync
    // that makes it durable waits only for its last part. Only a start:
    // nothing waits for it here.
    if (written_ - sentToDisk_ >= kWritebackStep) {
      ::sync_file_range(fd_.Get(), static_cast<off_t>(sentToDisk_),
                        static_cast<off_t>(written_ - sentToDisk_), SYNC_FILE_RANGE_WRITE);
      sentToDisk_ = written_;
    }
    return kOk;
  }

  ErrorCode Finish() override {
    const bool durable = durability_ == Durability::kDurable;
    if (durable && ::fdatasync(fd_.Get()) != 0) return ErrorFromErrno(errno, temporary_);
    if (const int error = fd_.Close(); error != 0) return ErrorFromErrno(error, temporary_);
    // The target may have been made read-only since the replacement began.
    struct stat target {};
    if (::stat(target_.c_str(), &target) == 0 &&
        (S_ISDIR(target.st_mode) || !HasWriteBit(target))) {
      return kAccessDenied;
    }
    // A file that a rename would not leave the same (a link, another
    // owner...) receives the bytes in place instead.
    if (!RenameKeepsIdentity(target_)) return WriteBackOver(temporary_, target_, durability_);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return ErrorFromErrno(errno, target_);
    if (durable) SyncDirectory(ParentOf(target_));
    return kOk;
  }

  void Abandon() override {
    fd_.Close();
    ::unlink(temporary_.c_str());
  }

  static constexpr std::uint64_t kWritebackStep = std::uint64_t{16} << 20;

  FileDescriptor fd_;
  std::string temporary_;
  std::string target_;
  Durability durability_;
  std::uint64_t written_ = 0;
  std::uint64_t sentToDisk_ = 0;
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

void SyncDirectory(const std::string& directory) {
  const FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.IsOpen()) ::fsync(fd.Get());
}

ErrorCode OpenPosixInput(const std::string& diskPath, std::unique_ptr<InputFile>& out) {
  out.reset();
  // Anything but a file is refused before it is opened: opening a device
  // may act on it, and opening a FIFO waits for a writer for ever (so the
  // open below does not block either, should the entry change meanwhile).
  struct stat before {};
  if (::stat(diskPath.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return kAccessDenied;
  int fd = -1;
  do {
    fd = ::open(diskPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENXIO ? kAccessDenied : ErrorFromErrno(errno, diskPath);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return ErrorFromErrno(error, diskPath);
  }
  // Windows opens no directory for reading, and a table is a file on disk.
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  out = std::make_unique<PosixInputFile>(fd, diskPath, static_cast<std::uint64_t>(status.st_size));
  return kOk;
}

bool RenameKeepsIdentity(const std::string& target) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) return errno == ENOENT;
  if (!S_ISREG(status.st_mode) || status.st_nlink > 1) return false;
  // Root gives the new file any owner; others only their own.
  if (::geteuid() != 0 && (status.st_uid != ::geteuid() || status.st_gid != ::getegid())) {
    return false;
  }
  const ssize_t attributes = ::llistxattr(target.c_str(), nullptr, 0);
  return attributes == 0 || (attributes < 0 && (errno == ENOTSUP || errno == ENOSYS));
}

ErrorCode WriteBackOver(const std::string& source, const std::string& target,
                        Durability durability) {
  const FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.IsOpen()) return ErrorFromErrno(errno, source);
  struct stat sourceStatus {};
  if (::fstat(in.Get(), &sourceStatus) != 0) return ErrorFromErrno(errno, source);
  FileDescriptor out(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!out.IsOpen()) return ErrorFromErrno(errno, target);
  struct stat targetStatus {};
  if (::fstat(out.Get(), &targetStatus) != 0) return ErrorFromErrno(errno, target);
  if (!S_ISREG(targetStatus.st_mode)) return kAccessDenied;
  const auto size = static_cast<std::uint64_t>(sourceStatus.st_size);
#ifdef __linux__
  if (size > static_cast<std::uint64_t>(targetStatus.st_size) &&
      ::fallocate(out.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    return kDiskFull;
  }
#endif
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrorFromErrno(errno, source);
    if (got == 0) break;
    const ErrorCode code =
        WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(got), target);
    if (code != kOk) return code;
  }
  if (::ftruncate(out.Get(), static_cast<off_t>(size)) != 0) return ErrorFromErrno(errno, target);
  // The staged bytes may go only once the table holds them for good.
  if (::fsync(out.Get()) != 0) return ErrorFromErrno(errno, target);
  if (const int error = out.Close(); error != 0) return ErrorFromErrno(error, target);
  if (::unlink(source.c_str()) != 0) return ErrorFromErrno(errno, source);
  if (durability == Durability::kDurable) SyncDirectory(ParentOf(source));
  return kOk;
}

ErrorCode OpenPosixReplacement(const std::string& diskTarget, const struct stat* target,
                               Durability durability, std::unique_ptr<OutputFile>& out) {
  out.reset();
  const std::string temporary = TemporaryPathFor(diskTarget);
  // What an interrupted run left there is ours to replace; removing it first
  // also keeps a planted link from redirecting the write.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return ErrorFromErrno(errno == EISDIR ? EACCES : errno, temporary);
  }
  const mode_t mode = target != nullptr ? (target->st_mode & 07777) : 0666;
  int fd = -1;
  do {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorFromErrno(errno, temporary);
  if (target != nullptr) {
    // The replacement keeps the owner (when we may give it) and the exact
    // permission bits of the file it replaces, whatever the umask.
    if (::geteuid() == 0 && (target->st_uid != ::geteuid() || target->st_gid != ::getegid())) {
      [[maybe_unused]] const int ignored = ::fchown(fd, target->st_uid, target->st_gid);
    }
    ::fchmod(fd, mode);
  }
  out = std::make_unique<PosixOutputFile>(fd, temporary, diskTarget, durability);
  return kOk;
}

}  // namespace o2t
