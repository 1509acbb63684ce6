#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/ErrorCodes.h"

namespace o2t {

// The mount a directory belongs to. A bind mount of a directory of the same
// file system keeps its device number; the mount id tells it apart where
// the system reports one.
struct MountOf {
  dev_t device = 0;
  std::uint64_t mountId = 0;  // 0 where unknown
  friend bool operator==(const MountOf&, const MountOf&) = default;
};

// The mount of the entry `name` of `directoryFd` (not following a link).
bool FindMount(int directoryFd, const char* name, MountOf& mount);

// Removes the entry `name` of the open directory `parentFd` with everything
// below it, never following a symbolic link and never entering a directory
// of another mount than `mount` (a mount point stays, with the directories
// above it). The code of the first failure, or kOk.
ErrorCode RemoveTreeAt(int parentFd, const std::string& name, const MountOf& mount);

// What RemoveTreeAt would fail with, without removing anything: 5 for a
// directory of another mount inside the tree.
ErrorCode CheckTreeAt(int parentFd, const std::string& name, const MountOf& mount);

}  // namespace o2t
