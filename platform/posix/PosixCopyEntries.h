// What a copy of a tree needs of a POSIX system, on an entry of an open
// directory: links read and made, and the owner, mode and time of an entry
// carried over. Each acts on the entry itself, a link at it not followed.
#pragma once

#include <string>

#include "platform/ErrorCodes.h"
#include "platform/FileObjects.h"

namespace o2t {

// Each gives kOk or the code of the errno; a missing entry is kFileNotFound.
ErrorCode ReadAttributesOf(int directory, const std::string& name, EntryAttributes& out);
ErrorCode ApplyAttributesTo(int directory, const std::string& name,
                            const EntryAttributes& attributes);
// kAccessDenied for an entry that is no link.
ErrorCode ReadLinkOf(int directory, const std::string& name, std::string& target);
// kAlreadyExists when any entry has the name.
ErrorCode CreateLinkIn(int directory, const std::string& target, const std::string& name);

}  // namespace o2t
