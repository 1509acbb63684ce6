// Disables the program's other windows while a modal box is open.
#pragma once

#include <windows.h>

#include <vector>

namespace o2t {

// While a modal box is open, the program's other windows are disabled: the
// box disables its owner itself, this disables every other visible, enabled
// top-level window of the thread, and enables them again at the end.
class OtherWindowsDisabled {
 public:
  explicit OtherWindowsDisabled(HWND owner);
  ~OtherWindowsDisabled();
  OtherWindowsDisabled(const OtherWindowsDisabled&) = delete;
  OtherWindowsDisabled& operator=(const OtherWindowsDisabled&) = delete;

 private:
  static BOOL CALLBACK DisableOne(HWND window, LPARAM scope);

  HWND owner_;
  std::vector<HWND> disabled_;
};

}  // namespace o2t
