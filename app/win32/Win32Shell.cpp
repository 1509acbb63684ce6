// The Windows front end of the form: boxes, grids and closing the main window.
#include "app/win32/Win32Shell.h"

#include "app/win32/MainWindow.h"
#include "app/win32/NoticeBox.h"

namespace o2t {

void Win32Shell::ShowNotice(std::string_view text) {
  // Owned by the main window while it is on screen, so that the box stays
  // above it; before that by the application window.
  HWND owner = application_;
  if (main_ != nullptr && IsWindowVisible(main_->Handle())) owner = main_->Handle();
  ShowNoticeBox(owner, text);
}

void Win32Shell::HideGrid(const TCellTable& grid) {
  if (main_ != nullptr) main_->HideGrid(grid);
}

void Win32Shell::CloseMainWindow() {
  if (main_ != nullptr) {
    main_->Close();
  } else {
    PostQuitMessage(0);
  }
}

}  // namespace o2t
