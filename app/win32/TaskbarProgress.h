// The progress shown in the task-bar button, where the system offers it.
#pragma once

#include <windows.h>

#include <cstdint>

struct ITaskbarList3;

namespace o2t {

// The progress shown in the program's task-bar button, through the shell's
// ITaskbarList3 where the system has it (Windows 7 and later); where it has
// not, every call does nothing. The shell's COM library is loaded when
// needed, so the program needs nothing beyond the system DLLs it names.
class TaskbarProgress {
 public:
  // `button` is the window that owns the task-bar button.
  explicit TaskbarProgress(HWND button);
  ~TaskbarProgress();
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  // `done` of `total` steps.
  void Show(std::uint64_t done, std::uint64_t total);
  // The run stopped on an error: the button shows it until the program ends.
  void ShowError();
  void Clear();

 private:
  HWND button_;
  HMODULE ole_ = nullptr;
  bool comInitialised_ = false;
  ITaskbarList3* taskbar_ = nullptr;
};

}  // namespace o2t
