// The hold of a start on a base, who holds the flock on a directory, and
// whether they could write it.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/FileObjects.h"

namespace o2t {

// Whether some process that holds a flock on the directory with `status`
// (as /proc/locks tells) could write that directory: its effective user
// is root, the directory's owner, or in a class (group, others) that has
// the write bit. A holder that is gone (its lock lives on in a process it
// passed the descriptor to) counts as no writer: a start of the program
// neither forks nor passes its hold on. True where the system cannot tell
// (no /proc/locks).
bool WriterHoldsFlock(const struct stat& status);

// Takes the hold of a start on the data directory open at `held` for this
// process alone (PosixLock.cpp): its flock, and the hold file where a
// reader of the base holds that; kSharingViolation when another start
// holds it. `target` names it in error codes.
ErrorCode HoldBaseAt(int held, const std::string& target, std::unique_ptr<DirectoryLock>& out);

}  // namespace o2t
