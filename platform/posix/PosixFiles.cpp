#include "platform/posix/PosixFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ReplacementFile.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixNames.h"

namespace o2t {
namespace {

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

 private:
  FileDescriptor fd_;
  std::string path_;
  std::uint64_t size_;
};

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
    while (size > 0) {
      const ssize_t n = ::write(fd_.Get(), data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrorFromErrno(errno, temporary_);
      if (n == 0) return kDiskFull;
      data += n;
      size -= static_cast<std::size_t>(n);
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
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return ErrorFromErrno(errno, target_);
    if (durable) SyncDirectory(ParentOf(target_));
    return kOk;
  }

  void Abandon() {
    fd_.Close();
    ::unlink(temporary_.c_str());
  }

  FileDescriptor fd_;
  std::string temporary_;
  std::string target_;
  Durability durability_;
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
  int fd = -1;
  do {
    fd = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorFromErrno(errno, diskPath);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return ErrorFromErrno(error, diskPath);
  }
  // Linux opens a directory for reading; Windows refuses it.
  if (S_ISDIR(status.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  out = std::make_unique<PosixInputFile>(fd, diskPath, static_cast<std::uint64_t>(status.st_size));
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
