// The main window: its two grids, its first activation and its closing.
#include "app/win32/MainWindow.h"

#include <algorithm>

#include "app/MainForm.h"
#include "app/win32/ErrorBox.h"
#include "app/win32/UiTexts.h"
#include "app/win32/WindowObject.h"
#include "app/win32/WindowRunProgress.h"

namespace o2t {
namespace {

constexpr wchar_t kMainWindowClass[] = L"O2TMainWindow";
constexpr SIZE kOuterSize{687, 394};
constexpr RECT kSg1Bounds{8, 8, 8 + 654, 8 + 337};
constexpr RECT kSg2Bounds{616, 320, 616 + 33, 320 + 25};
constexpr COLORREF kClBlue = RGB(0, 0, 255);
constexpr COLORREF kClWhite = RGB(255, 255, 255);

RECT Scaled(const RECT& bounds, const DpiScale& scale) {
  return RECT{scale(bounds.left), scale(bounds.top), scale(bounds.right), scale(bounds.bottom)};
}

// Centred on the desktop (all monitors together), never left of or above
// its origin.
POINT CentredPosition(int width, int height) {
  const int desktopWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int desktopHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return POINT{std::max(0, (desktopWidth - width) / 2), std::max(0, (desktopHeight - height) / 2)};
}

}  // namespace

MainWindow::MainWindow(TForm1& form, HWND applicationWindow)
    : form_(form), application_(applicationWindow), scale_(DpiScale::OfScreen()), font_(scale_) {
  const int width = scale_(kOuterSize.cx);
  const int height = scale_(kOuterSize.cy);
  const POINT position = CentredPosition(width, height);
  CreateBoundWindow(kMainWindowClass,
                    reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)), 0,
                    kMainWindowCaption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                    RECT{position.x, position.y, position.x + width, position.y + height},
                    applicationWindow, nullptr, "Cannot create the main window");
  SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), FALSE);

  try {
    CreateGrids();
  } catch (...) {
    // This destructor will not run: the window goes now, before the font
    // it was given.
    DestroyBoundWindow();
    throw;
  }
}

void MainWindow::CreateGrids() {
  GridOwner& owner = *this;
  const GridLook sg1Look{UiColour::Fixed(kClBlue), UiColour::Fixed(kClWhite), font_.Handle()};
  const GridLook sg2Look{UiColour::System(COLOR_WINDOW), UiColour::System(COLOR_WINDOWTEXT),
                         font_.Handle()};
  grids_[0] = std::make_unique<GridView>(Handle(), kSg1Id, owner, form_.SG1, sg1Look, scale_,
                                         Scaled(kSg1Bounds, scale_));
  grids_[1] = std::make_unique<GridView>(Handle(), kSg2Id, owner, form_.SG2, sg2Look, scale_,
                                         Scaled(kSg2Bounds, scale_));
  // SG2 lies over the lower right corner of SG1 and is drawn above it.
  SetWindowPos(grids_[1]->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

MainWindow::~MainWindow() {
  if (progress_ != nullptr) progress_->SetTablesView(nullptr);
  for (auto& grid : grids_) grid.reset();
  // Before the font, which the window was given.
  DestroyBoundWindow();
}

void MainWindow::Show() {
  ShowWindow(Handle(), SW_SHOWNORMAL);
  UpdateWindow(Handle());
}

void MainWindow::SetRunProgress(WindowRunProgress* progress) {
  if (progress_ != nullptr) progress_->SetTablesView(nullptr);
  progress_ = progress;
  if (progress_ != nullptr) progress_->SetTablesView(this);
}

void MainWindow::ShowTables(std::uint64_t step) {
  for (const auto& grid : grids_) {
    if (grid != nullptr) grid->ShowTable(step);
  }
}

void MainWindow::HideGrid(const TCellTable& table) {
  for (const auto& grid : grids_) {
    if (grid != nullptr && &grid->Table() == &table) ShowWindow(grid->Handle(), SW_HIDE);
  }
}

void MainWindow::Close() {
  // The main window's close ends the program: only the quit request is
  // posted now, and the caller goes on.
  PostQuitMessage(0);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      OnActivate(wParam);
      return 0;
    case WM_SETFOCUS:
      RestoreFocus();
      return 0;
    case WM_CLOSE:
      if (running_) {
        closeRequested_ = true;
      } else {
        Close();
      }
      return 0;
    case WM_SYSCOMMAND:
      // The application window holds the task-bar button, so it is the one
      // that minimises; it hides this window meanwhile.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        SendMessageW(application_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(Handle(), message, wParam, lParam);
}

void MainWindow::OnActivate(WPARAM wParam) {
  if (LOWORD(wParam) == WA_INACTIVE) {
    HWND focus = GetFocus();
    if (focus != nullptr && IsChild(Handle(), focus)) lastFocus_ = focus;
    return;
  }
  // The conversion runs once per process, at the first activation; closing
  // a box, switching applications or restoring the window must not run it
  // again.
  if (!activated_) {
    activated_ = true;
    Run();
  }
  if (Handle() != nullptr && HIWORD(wParam) == 0 && IsWindowEnabled(Handle())) RestoreFocus();
}

void MainWindow::Run() {
  running_ = true;
  RunReportingErrors(application_, [this] {
    try {
      form_.FormActivate();
    } catch (...) {
      if (progress_ != nullptr) progress_->RunEnded(/*stoppedOnError=*/true);
      throw;
    }
    if (progress_ != nullptr) progress_->RunEnded(/*stoppedOnError=*/false);
  });
  running_ = false;
  // The user asked to close the window while the run worked: the run has
  // ended (and its notice or error report been seen), so it closes now.
  if (closeRequested_) Close();
}

void MainWindow::RestoreFocus() {
  if (lastFocus_ != nullptr && IsWindow(lastFocus_) && IsWindowVisible(lastFocus_)) {
    SetFocus(lastFocus_);
    return;
  }
  for (const auto& grid : grids_) {
    if (grid != nullptr && IsWindowVisible(grid->Handle())) {
      SetFocus(grid->Handle());
      return;
    }
  }
}

void MainWindow::FocusNextControl(HWND grid, bool backwards) {
  const int count = static_cast<int>(grids_.size());
  int index = 0;
  while (index < count && grids_[static_cast<std::size_t>(index)]->Handle() != grid) ++index;
  for (int step = 1; step <= count; ++step) {
    const int next = ((backwards ? index - step : index + step) % count + count) % count;
    HWND candidate = grids_[static_cast<std::size_t>(next)]->Handle();
    if (IsWindowVisible(candidate)) {
      SetFocus(candidate);
      return;
    }
  }
}

}  // namespace o2t
