// The common life of this program's windows and their C++ objects.
#include "app/win32/WindowObject.h"

#include <stdexcept>

#include "app/win32/ErrorBox.h"

namespace o2t {
namespace {

// Registers a window class of this program once; later calls for the same
// name do nothing. Throws std::runtime_error when the class cannot be
// registered.
void RegisterWindowClassOnce(const wchar_t* className, WNDPROC procedure, HBRUSH background) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(instance, className, &existing)) return;

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = className;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("Cannot register a window class");
  }
}

}  // namespace

void WindowObject::CreateBoundWindow(const wchar_t* className, HBRUSH background, DWORD exStyle,
                                     const wchar_t* caption, DWORD style, const RECT& bounds,
                                     HWND parent, HMENU menu, const char* failure) {
  RegisterWindowClassOnce(className, &WindowObject::WindowProc, background);
  // The creation parameter is this base, which is what WindowProc takes it
  // for, wherever it lies in the derived object.
  WindowObject* self = this;
  window_ = CreateWindowExW(exStyle, className, caption, style, bounds.left, bounds.top,
                            bounds.right - bounds.left, bounds.bottom - bounds.top, parent, menu,
                            GetModuleHandleW(nullptr), self);
  if (window_ == nullptr) throw std::runtime_error(failure);
}

void WindowObject::DestroyBoundWindow() noexcept {
  if (window_ == nullptr) return;
  HWND window = window_;
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  window_ = nullptr;
  DestroyWindow(window);
}

LRESULT CALLBACK WindowObject::WindowProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam) noexcept {
  WindowObject* object = nullptr;
  if (message == WM_NCCREATE) {
    object = static_cast<WindowObject*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
    if (object != nullptr) object->window_ = window;
  } else {
    object = reinterpret_cast<WindowObject*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  if (object == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The window is gone; the destructor has nothing to destroy.
    object->window_ = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  LRESULT result = 0;
  RunReportingErrors(object->ErrorBoxOwner(),
                     [&] { result = object->HandleMessage(message, wParam, lParam); });
  return result;
}

}  // namespace o2t
