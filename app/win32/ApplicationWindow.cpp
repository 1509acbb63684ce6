// The hidden application window: the task-bar button and owner of every box.
#include "app/win32/ApplicationWindow.h"

#include "app/win32/UiTexts.h"

namespace o2t {
namespace {

constexpr wchar_t kApplicationClass[] = L"O2TApplication";
// Posted to itself: the activation passes to the main window once the
// message that activated this window (and a box that re-enables windows on
// its way out) is done.
constexpr UINT kPassActivation = WM_APP + 1;

}  // namespace

ApplicationWindow::ApplicationWindow() {
  const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
  const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
  CreateBoundWindow(kApplicationClass, nullptr, 0, kApplicationTitle,
                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                    RECT{x, y, x, y}, nullptr, nullptr, "Cannot create the application window");
}

void ApplicationWindow::Show() { ShowWindow(Handle(), SW_SHOWNOACTIVATE); }

LRESULT ApplicationWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          if (main_ != nullptr && IsWindowVisible(main_)) {
            ShowWindow(main_, SW_HIDE);
            mainHiddenWhileMinimised_ = true;
          }
          break;
        case SC_RESTORE: {
          const LRESULT result = DefWindowProcW(Handle(), message, wParam, lParam);
          if (mainHiddenWhileMinimised_ && main_ != nullptr) {
            mainHiddenWhileMinimised_ = false;
            ShowWindow(main_, SW_SHOW);
          }
          ActivateMainWindow();
          return result;
        }
        default:
          break;
      }
      break;
    case WM_CLOSE:
      // The close command of the task-bar button closes the main window.
      if (main_ != nullptr) PostMessageW(main_, WM_CLOSE, 0, 0);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) {
        PostMessageW(Handle(), kPassActivation, 0, 0);
      }
      return 0;
    case kPassActivation:
      if (GetActiveWindow() == Handle()) ActivateMainWindow();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(Handle(), message, wParam, lParam);
}

void ApplicationWindow::ActivateMainWindow() {
  if (main_ != nullptr && IsWindowVisible(main_) && IsWindowEnabled(main_) && !IsIconic(Handle())) {
    SetActiveWindow(main_);
  }
}

}  // namespace o2t
