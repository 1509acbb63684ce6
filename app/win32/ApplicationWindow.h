// The hidden application window that carries the title and owns the boxes.
#pragma once

#include <windows.h>

#include "app/win32/WindowObject.h"

namespace o2t {

// The application's own top-level window: zero-sized, so never seen, but
// visible, so that it owns the program's task-bar button, which therefore
// reads the application title. The main window is owned by it; the window
// minimises and restores on behalf of the main window and passes any
// activation on to it.
class ApplicationWindow final : public WindowObject {
 public:
  ApplicationWindow();

  void SetMainWindow(HWND mainWindow) { main_ = mainWindow; }
  // Puts the task-bar button up without taking the activation.
  void Show();

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The error box of this window's messages is its own.
  HWND ErrorBoxOwner() const noexcept override { return Handle(); }
  void ActivateMainWindow();

  HWND main_ = nullptr;
  bool mainHiddenWhileMinimised_ = false;
};

}  // namespace o2t
