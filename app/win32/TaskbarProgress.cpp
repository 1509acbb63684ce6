// The progress shown in the task-bar button, where the system offers it.
#include "app/win32/TaskbarProgress.h"

#include <objbase.h>
#include <shobjidl.h>

namespace o2t {
namespace {

using CoInitializeExFunction = HRESULT(WINAPI*)(LPVOID, DWORD);
using CoCreateInstanceFunction = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
using CoUninitializeFunction = void(WINAPI*)();

// The shell's task-bar object, {56FDF344-FD6D-11d0-958A-006097C9A090}, and
// its interface ITaskbarList3, {EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF}.
constexpr CLSID kTaskbarListClass = {
    0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
constexpr IID kTaskbarList3Interface = {
    0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

template <typename Function>
Function Find(HMODULE module, const char* name) {
  // GetProcAddress returns a generic function pointer; the caller names the
  // real type.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

TaskbarProgress::TaskbarProgress(HWND button) : button_(button) {
  ole_ = LoadLibraryW(L"ole32.dll");
  if (ole_ == nullptr) return;
  const auto initialise = Find<CoInitializeExFunction>(ole_, "CoInitializeEx");
  const auto create = Find<CoCreateInstanceFunction>(ole_, "CoCreateInstance");
  if (initialise == nullptr || create == nullptr) return;
  // S_FALSE: already initialised on this thread; it still needs its
  // CoUninitialize.
  comInitialised_ = SUCCEEDED(initialise(nullptr, COINIT_APARTMENTTHREADED));
  if (!comInitialised_) return;
  void* object = nullptr;
  if (FAILED(create(kTaskbarListClass, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3Interface,
                    &object))) {
    return;
  }
  taskbar_ = static_cast<ITaskbarList3*>(object);
  if (FAILED(taskbar_->HrInit())) {
    taskbar_->Release();
    taskbar_ = nullptr;
  }
}

TaskbarProgress::~TaskbarProgress() {
  if (taskbar_ != nullptr) {
    taskbar_->SetProgressState(button_, TBPF_NOPROGRESS);
    taskbar_->Release();
  }
  if (comInitialised_) {
    if (const auto uninitialise = Find<CoUninitializeFunction>(ole_, "CoUninitialize")) {
      uninitialise();
    }
  }
  if (ole_ != nullptr) FreeLibrary(ole_);
}

void TaskbarProgress::Show(std::uint64_t done, std::uint64_t total) {
  if (taskbar_ == nullptr || total == 0) return;
  taskbar_->SetProgressValue(button_, done, total);
}

void TaskbarProgress::ShowError() {
  if (taskbar_ != nullptr) taskbar_->SetProgressState(button_, TBPF_ERROR);
}

void TaskbarProgress::Clear() {
  if (taskbar_ != nullptr) taskbar_->SetProgressState(button_, TBPF_NOPROGRESS);
}

}  // namespace o2t
