// The start-up sequence and message loop of the Windows program.
#pragma once

namespace o2t {

// The start-up sequence of the Windows program: the application window with
// the title, the form with its main window (FormCreate before it is shown,
// FormActivate at its first activation), the message loop, and the end.
// Returns the exit code, which is 0 on every path.
int RunApplication() noexcept;

}  // namespace o2t
