#pragma once

#include <sys/types.h>

#include <string>

#include "platform/ErrorCodes.h"

namespace o2t {

// Removes the entry `name` of the open directory `parentFd` with everything
// below it, never following a symbolic link and never entering a directory
// of another file system than `device` (a mount point stays, with the
// directories above it). The code of the first failure, or kOk.
ErrorCode RemoveTreeAt(int parentFd, const std::string& name, dev_t device);

// What RemoveTreeAt would fail with, without removing anything: 5 for a
// directory of another file system inside the tree.
ErrorCode CheckTreeAt(int parentFd, const std::string& name, dev_t device);

}  // namespace o2t
