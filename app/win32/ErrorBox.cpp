// The stop-icon box that reports an error.
#include "app/win32/ErrorBox.h"

#include <string>

#include "app/ErrorReport.h"
#include "app/win32/ModalScope.h"
#include "app/win32/UiTexts.h"
#include "app/win32/WideText.h"

namespace o2t {
namespace {

// An error becomes text and then a box, and a step that throws on the way falls back to a simpler
// one, because an exception leaving these noexcept functions would end the program.
void ShowErrorBox(HWND applicationWindow, const wchar_t* text) noexcept {
  try {
    OtherWindowsDisabled others(applicationWindow);
    MessageBoxW(applicationWindow, text, kApplicationTitle, MB_OK | MB_ICONERROR);
  } catch (...) {
    // Reached when disabling the other windows throws; the message still appears, without that.
    MessageBoxW(applicationWindow, text, kApplicationTitle, MB_OK | MB_ICONERROR);
  }
}

}  // namespace

void ReportError(HWND applicationWindow, const std::exception& error) noexcept {
  std::wstring text;
  try {
    text = WideFromUtf8(ErrorReportText(error));
  } catch (...) {
    // Building the text may itself throw, as when memory runs out; this constant needs no
    // conversion.
    ShowErrorBox(applicationWindow, kUnknownErrorText);
    return;
  }
  ShowErrorBox(applicationWindow, text.c_str());
}

void ReportUnknownError(HWND applicationWindow) noexcept {
  ShowErrorBox(applicationWindow, kUnknownErrorText);
}

}  // namespace o2t
