// The copy of the template table over the converted one.
#pragma once

#include <string>

#include "platform/ErrorCodes.h"

namespace o2t {

class FileSystem;

// Copies the template at `templatePath` over `target` in one step, durably.
// A missing template is no failure: `target` then stays as it is. Any other
// failure leaves `target` unchanged and is returned.
ErrorCode CopyTemplate(FileSystem& fs, const std::string& templatePath, const std::string& target);

}  // namespace o2t
