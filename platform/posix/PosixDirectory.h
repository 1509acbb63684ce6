// The held directories of the POSIX backend, for the rules of this backend
// that act on them with the system's own calls (the walk of a tree).
#pragma once

#include <memory>

#include "platform/Directory.h"
#include "platform/posix/PosixEntries.h"

namespace o2t {

class EntryRules;

// Holds the directory open at `fd` from now on; its entries follow
// `rules`, of the file system that outlives it.
ErrorCode HoldDirectory(FileDescriptor fd, EntryRules& rules, std::unique_ptr<Directory>& out);
// The descriptor `directory` holds when it is one of this backend's; -1
// for any other.
int DescriptorOf(Directory& directory);

}  // namespace o2t
