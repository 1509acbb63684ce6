// Disables the program's other windows while a modal box is open.
#include "app/win32/ModalScope.h"

namespace o2t {

OtherWindowsDisabled::OtherWindowsDisabled(HWND owner) : owner_(owner) {
  EnumThreadWindows(GetCurrentThreadId(), &OtherWindowsDisabled::DisableOne,
                    reinterpret_cast<LPARAM>(this));
}

OtherWindowsDisabled::~OtherWindowsDisabled() {
  for (auto it = disabled_.rbegin(); it != disabled_.rend(); ++it) EnableWindow(*it, TRUE);
}

BOOL CALLBACK OtherWindowsDisabled::DisableOne(HWND window, LPARAM scope) {
  auto* self = reinterpret_cast<OtherWindowsDisabled*>(scope);
  if (window == self->owner_ || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
  try {
    self->disabled_.push_back(window);
  } catch (...) {
    return FALSE;  // out of memory: the rest stay enabled
  }
  EnableWindow(window, FALSE);
  return TRUE;
}

}  // namespace o2t
