#pragma once

#include <string>

#include "platform/ErrorCodes.h"

namespace o2t {

// The Windows error code for a failed call on `path` that set `error`
// (an errno value). A missing entry is 2 when its directory exists, else 3.
ErrorCode ErrorFromErrno(int error, const std::string& path);

}  // namespace o2t
