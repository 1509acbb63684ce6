#include "app/win32/ApplicationWindow.h"

#include <stdexcept>

#include "app/win32/ErrorBox.h"
#include "app/win32/UiTexts.h"
#include "app/win32/WindowObject.h"

namespace o2t {
namespace {

constexpr wchar_t kApplicationClass[] = L"O2TApplication";
// Posted to itself: the activation passes to the main window once the
// message that activated this window (and a box that re-enables windows on
// its way out) is done.
constexpr UINT kPassActivation = WM_APP + 1;

}  // namespace

ApplicationWindow::ApplicationWindow() {
  RegisterWindowClassOnce(kApplicationClass, &ApplicationWindow::WindowProc, nullptr);
  const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
  const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
  window_ = CreateWindowExW(0, kApplicationClass, kApplicationTitle,
                            WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                            x, y, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) throw std::runtime_error("Cannot create the application window");
}

ApplicationWindow::~ApplicationWindow() {
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void ApplicationWindow::Show() { ShowWindow(window_, SW_SHOWNOACTIVATE); }

LRESULT CALLBACK ApplicationWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  ApplicationWindow* application = WindowObject<ApplicationWindow>(window, message, lParam);
  if (application == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCCREATE) application->window_ = window;
  try {
    return application->Handle(message, wParam, lParam);
  } catch (const std::exception& error) {
    ReportError(window, error);
  } catch (...) {
    ReportUnknownError(window);
  }
  return 0;
}

LRESULT ApplicationWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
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
          const LRESULT result = DefWindowProcW(window_, message, wParam, lParam);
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
        PostMessageW(window_, kPassActivation, 0, 0);
      }
      return 0;
    case kPassActivation:
      if (GetActiveWindow() == window_) ActivateMainWindow();
      return 0;
    case WM_NCDESTROY: {
      HWND window = window_;
      window_ = nullptr;
      return DefWindowProcW(window, message, wParam, lParam);
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void ApplicationWindow::ActivateMainWindow() {
  if (main_ != nullptr && IsWindowVisible(main_) && IsWindowEnabled(main_) && !IsIconic(window_)) {
    SetActiveWindow(main_);
  }
}

}  // namespace o2t
