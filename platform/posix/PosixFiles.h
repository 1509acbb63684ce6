// Reading, mapping and replacing files on POSIX systems.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/posix/PosixKnownAnswers.h"

namespace o2t {

// Owns a file descriptor and closes it once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Closes now and returns the errno of a failed close, or 0.
  int Close();
  // Gives the descriptor up to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held and takes `fd`.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_;
};

// Writes all of `data` to `fd`, however the system splits it; `path` is for
// the error code.
ErrorCode WriteAll(int fd, const char* data, std::size_t size, const std::string& path);

// Sends a large file to the disk as it is written, so that the sync that
// makes it durable (of the file, or of its file system before the journal)
// waits only for its last part. Only a start: nothing waits for it here.
class WritebackStarter {
 public:
  // Writes the `size` bytes at `data` to `fd` (WriteAll; `path` names it
  // in the code), then starts the writeback once a step has gathered.
  ErrorCode Write(int fd, const char* data, std::size_t size, const std::string& path) {
    if (const ErrorCode code = WriteAll(fd, data, size, path); code != kOk) return code;
    Wrote(fd, size);
    return kOk;
  }
  std::uint64_t Written() const { return written_; }

 private:
  static constexpr std::uint64_t kStep = std::uint64_t{16} << 20;

  void Wrote(int fd, std::uint64_t size) {
    written_ += size;
    if (written_ - sent_ < kStep) return;
    ::sync_file_range(fd, static_cast<off_t>(sent_), static_cast<off_t>(written_ - sent_),
                      SYNC_FILE_RANGE_WRITE);
    sent_ = written_;
  }

  std::uint64_t written_ = 0;
  std::uint64_t sent_ = 0;
};

// Files smaller than this are read rather than mapped: mapping and
// unmapping a file costs more than copying a few megabytes into a buffer
// that the next file reuses, and only a large file gains from not taking
// memory of its own.
inline constexpr off_t kSmallestMappedFile = off_t{4} << 20;

// Makes the entries of the open directory `directoryFd` (its renames and
// creations) durable. Best effort: file systems that cannot sync a
// directory are let be.
void SyncDirectory(int directoryFd);

// The mode a file the program makes for others gets when complete: 0666
// less the umask, as any program's new file.
mode_t CreationMode();

// Whether renaming another file over the file with `status`, open as `fd`,
// leaves it the same file to its owner and to other programs: not for a
// file with several hard links, an owner or group the program cannot give
// the new file (`user` is the one the program runs as), or extended
// attributes (ACLs among them).
bool RenameKeepsIdentity(const struct stat& status, int fd, const RunningUser& user);
// The same for the entry `name` of `directory`, not followed, whose status
// a look-up just gave as `entry` (null when there was no such entry): true
// when there is none, or none by the time it is opened; false for a
// symbolic link, and for a file that is no longer the one looked up.
bool RenameKeepsIdentityAt(int directory, const std::string& name, const struct stat* entry,
                           const RunningUser& user);

// Writes the bytes of the open `source` (the entry `sourceName` of
// `sourceDirectory`) over the entry `targetName` of `targetDirectory` in
// place (through a link, by the owner rule, to the file it names), makes
// them durable, then removes `source`. Room for the new bytes is reserved
// first where the file system allows, so that a full disk fails before the
// target changes. Called again after an interruption, it finishes the job.
// `targetPath` is for the error code.
ErrorCode WriteBackOver(int source, int sourceDirectory, const std::string& sourceName,
                        int targetDirectory, const std::string& targetName,
                        const std::string& targetPath, Durability durability);

// Opens the entry `name` of `directory` (no link) for reading. Anything but
// a file on disk (a FIFO, socket or device) is refused with 5 without
// waiting on it. `throughLink`: reached through a link, so written back in
// place when replaced. `ownWorkFile`: refused (5) unless IsOwnWorkFile.
ErrorCode OpenPosixInput(int directory, const std::string& name, const std::string& path,
                         bool throughLink, bool ownWorkFile, std::unique_ptr<InputFile>& out);

// Whether the replacement of the work file `name` is written under that
// very name rather than beside it: a work file that does not exist yet
// (`exists` false) and need not be durable before its directory is
// flushed. Its exclusive creation is then the only change made to its
// directory.
bool WrittenUnderItsName(const std::string& name, bool exists, Durability durability);

// Creates the temporary file of a replacement of the entry `name` of
// `directory` and returns the OutputFile that commits it. `target` is the
// status of the file the replacement is for when it exists (its mode and
// owner are given to the new file), else null. `path` is for error codes.
ErrorCode OpenPosixReplacement(int directory, const std::string& name, const std::string& path,
                               const struct stat* target, Durability durability,
                               const RunningUser& user, std::unique_ptr<OutputFile>& out);

}  // namespace o2t
