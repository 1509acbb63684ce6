#pragma once

#include <windows.h>

namespace o2t {

// The application's own top-level window: zero-sized, so never seen, but
// visible, so that it owns the program's task-bar button, which therefore
// reads the application title. The main window is owned by it; the window
// minimises and restores on behalf of the main window and passes any
// activation on to it.
class ApplicationWindow {
 public:
  ApplicationWindow();
  ~ApplicationWindow();
  ApplicationWindow(const ApplicationWindow&) = delete;
  ApplicationWindow& operator=(const ApplicationWindow&) = delete;

  HWND Handle() const { return window_; }
  void SetMainWindow(HWND mainWindow) { main_ = mainWindow; }
  // Puts the task-bar button up without taking the activation.
  void Show();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void ActivateMainWindow();

  HWND window_ = nullptr;
  HWND main_ = nullptr;
  bool mainHiddenWhileMinimised_ = false;
};

}  // namespace o2t
