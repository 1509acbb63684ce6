// The standard streams on POSIX systems: UTF-8 bytes, passed through.
#include "app/console/ConsoleStreams.h"

#include <unistd.h>

namespace o2t {

void PrepareStandardStreams() {}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace o2t
