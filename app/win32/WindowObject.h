// The base of every window of this program: binding, messages, errors and destruction.
#pragma once

#include <windows.h>

namespace o2t {

// The C++ object behind a window of this program; each window class derives
// from it and handles only its own messages.
//
// The object creates its window with itself as the creation parameter;
// WM_NCCREATE binds the two, and every later message goes to HandleMessage.
// The few messages before WM_NCCREATE go to DefWindowProcW. No exception
// crosses the window procedure: one that escapes HandleMessage is reported
// in an error box owned by ErrorBoxOwner(), and the message's result is 0.
// WM_NCDESTROY, which the system sends when it destroys the window, leaves
// the object without a window. The object's destruction unbinds the window
// before it destroys it, so no message of the destruction reaches the
// object.
class WindowObject {
 public:
  WindowObject(const WindowObject&) = delete;
  WindowObject& operator=(const WindowObject&) = delete;

  // The window; null before it is created and once it is destroyed.
  HWND Handle() const { return window_; }

 protected:
  WindowObject() = default;
  // Destroys the window if it is still there. A derived class whose members
  // the window uses calls DestroyBoundWindow in its own destructor instead.
  ~WindowObject() { DestroyBoundWindow(); }

  // Creates the window of this object, of the class `className`, registered
  // by the first call with `background`; `bounds` in the parent's client
  // coordinates (the screen's for a top-level window). Throws
  // std::runtime_error with `failure` when no window is created, and when
  // the class cannot be registered.
  void CreateBoundWindow(const wchar_t* className, HBRUSH background, DWORD exStyle,
                         const wchar_t* caption, DWORD style, const RECT& bounds, HWND parent,
                         HMENU menu, const char* failure);
  // Unbinds the window from this object and destroys it; nothing when there
  // is no window.
  void DestroyBoundWindow() noexcept;

  // A message of the window, WM_NCCREATE included and WM_NCDESTROY not. What
  // it does not handle goes to DefWindowProcW(Handle(), ...).
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // The window that owns the error box of an exception from HandleMessage.
  virtual HWND ErrorBoxOwner() const noexcept = 0;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam,
                                     LPARAM lParam) noexcept;

  HWND window_ = nullptr;
};

}  // namespace o2t
