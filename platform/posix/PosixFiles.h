// Reading, mapping and replacing files on POSIX systems.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace o2t {

// Owns a file descriptor and closes it once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Closes now and returns the errno of a failed close, or 0.
  int Close();
  // Closes the descriptor held and takes `fd`.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_;
};

// Files smaller than this are read rather than mapped: mapping and
// unmapping a file costs more than copying a few megabytes into a buffer
// that the next file reuses, and only a large file gains from not taking
// memory of its own.
inline constexpr off_t kSmallestMappedFile = off_t{4} << 20;

// Makes the entries of `directory` (its renames and creations) durable.
// Best effort: file systems that cannot sync a directory are let be.
void SyncDirectory(const std::string& directory);

// Whether renaming another file over the existing entry `target` leaves it
// the same file to its owner and to other programs: not for a symbolic
// link, a file with several hard links, an owner or group the program
// cannot give the new file, or extended attributes (ACLs among them).
bool RenameKeepsIdentity(const std::string& target);

// Writes the bytes of `source` over `target` in place (through a link, to
// the file it names), makes them durable, then removes `source`. Room for
// the new bytes is reserved first where the file system allows, so that a
// full disk fails before the target changes. Called again after an
// interruption, it finishes the job.
ErrorCode WriteBackOver(const std::string& source, const std::string& target,
                        Durability durability);

// Opens `diskPath` (already resolved) for reading. Anything but a file on
// disk (a FIFO, socket or device, also through a link) is refused with 5
// without waiting on it.
ErrorCode OpenPosixInput(const std::string& diskPath, std::unique_ptr<InputFile>& out);

// Creates the temporary file of a replacement of `diskTarget` and returns
// the OutputFile that commits it. `target` is the target's status when it
// exists (its mode and owner are given to the new file), else null.
ErrorCode OpenPosixReplacement(const std::string& diskTarget, const struct stat* target,
                               Durability durability, std::unique_ptr<OutputFile>& out);

}  // namespace o2t
