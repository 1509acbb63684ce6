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

 private:
  int fd_;
};

// Makes the entries of `directory` (its renames and creations) durable.
// Best effort: file systems that cannot sync a directory are let be.
void SyncDirectory(const std::string& directory);

// Opens `diskPath` (already resolved) for reading.
ErrorCode OpenPosixInput(const std::string& diskPath, std::unique_ptr<InputFile>& out);

// Creates the temporary file of a replacement of `diskTarget` and returns
// the OutputFile that commits it. `target` is the target's status when it
// exists (its mode and owner are given to the new file), else null.
ErrorCode OpenPosixReplacement(const std::string& diskTarget, const struct stat* target,
                               Durability durability, std::unique_ptr<OutputFile>& out);

}  // namespace o2t
