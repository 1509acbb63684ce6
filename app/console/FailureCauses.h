// The line of an error report that says, in Russian, what the failure means
// and what to do about it.
#pragma once

#include <string>

namespace o2t {

class EInOutError;

// What `error` means where the run met it and what the user can do, one
// line without its line break: by its cause where the run found one, else
// by its code.
std::string CauseLine(const EInOutError& error);

}  // namespace o2t
