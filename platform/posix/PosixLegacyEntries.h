// What the legacy step asks of the data directory on POSIX systems: the
// year of a file's last write, and a rename that never replaces.
#pragma once

#include <optional>
#include <string>

#include "platform/ErrorCodes.h"

namespace o2t {

// The local year of the last write of the entry `name` of the open
// `directory`, found as LocateIn finds it and followed by the owner rule;
// none when missing or anything but a regular file.
std::optional<int> LastWriteYearIn(int directory, const std::string& name);

// Gives the entry `from` of the open `directory` (found as LocateIn finds
// it, a link renamed as itself) the name `to` there: kAlreadyExists when
// `to` names another entry, exactly or in another letter case; another
// spelling of `from` itself only respells it.
ErrorCode RenameWithinWithoutReplacing(int directory, const std::string& from,
                                       const std::string& to);

}  // namespace o2t
