// The Windows front end of the form.
#pragma once

#include <windows.h>

#include <string_view>

#include "app/Shell.h"

namespace o2t {

class MainWindow;

// The Shell of the Windows program: notices in message boxes, the grids and
// the close of the main window.
class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(HWND applicationWindow) : application_(applicationWindow) {}

  // The main window exists only after the form (which needs this shell).
  void AttachMainWindow(MainWindow* mainWindow) { main_ = mainWindow; }

  void ShowNotice(std::string_view text) override;
  void HideGrid(const TCellTable& grid) override;
  void CloseMainWindow() override;
  // The window program says nothing of it, as it never did.
  void NoteTemplateNotCopied(ErrorCode /*code*/) override {}

 private:
  HWND application_;
  MainWindow* main_ = nullptr;
};

}  // namespace o2t
