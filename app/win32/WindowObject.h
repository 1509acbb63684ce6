#pragma once

#include <windows.h>

namespace o2t {

// Registers a window class of this program once; later calls for the same
// name do nothing. Throws std::runtime_error when the class cannot be
// registered.
void RegisterWindowClassOnce(const wchar_t* className, WNDPROC procedure, HBRUSH background);

// The C++ object behind a window. CreateWindowExW receives the object as its
// creation parameter; WM_NCCREATE binds it to the window, and every later
// message finds it again. Null for the few messages that come before.
template <typename T>
T* WindowObject(HWND window, UINT message, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* object = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
    return object;
  }
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace o2t
