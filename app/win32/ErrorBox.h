// The stop-icon box that reports an error.
#pragma once

#include <windows.h>

#include <exception>

namespace o2t {

// The report of an error that escaped the handling of a message: a system
// message box captioned with the application title, with the stop icon and
// one "OK" button, owned by the application window, the program's other
// windows disabled while it is open. Never throws.
void ReportError(HWND applicationWindow, const std::exception& error) noexcept;
// The same for an exception that is not a std::exception.
void ReportUnknownError(HWND applicationWindow) noexcept;

// Runs `action`; whatever it throws is reported and goes no further, so no
// exception ever crosses a window procedure.
template <typename Action>
void RunReportingErrors(HWND applicationWindow, Action&& action) noexcept {
  try {
    action();
  } catch (const std::exception& error) {
    ReportError(applicationWindow, error);
  } catch (...) {
    ReportUnknownError(applicationWindow);
  }
}

}  // namespace o2t
