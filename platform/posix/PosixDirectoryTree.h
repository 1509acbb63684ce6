#pragma once

#include <string>

namespace o2t {

// Removes the entry `name` of the open directory `parentFd` with everything
// below it, never following a symbolic link. True when all of it went.
bool RemoveTreeAt(int parentFd, const std::string& name);

}  // namespace o2t
