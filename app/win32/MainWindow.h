// The main window of the Windows program, which hosts the form's two grids.
#pragma once

#include <windows.h>

#include <array>
#include <memory>

#include "app/win32/DpiScale.h"
#include "app/win32/GridView.h"
#include "app/win32/UiFont.h"
#include "app/win32/WindowObject.h"
#include "app/win32/WindowRunProgress.h"

namespace o2t {

class TCellTable;
class TForm1;

// The main window of the form TForm1: a resizable frame captioned "Base
// Converter Orvesk to Talvero", owned by the application window, with the
// grids SG1 and SG2. Its first activation, and only that one, runs the
// form's FormActivate. The grids show the run's tables as the run goes, and
// what it left in them when it stops on an error.
class MainWindow final : public WindowObject, private GridOwner, private RunTablesView {
 public:
  static constexpr int kSg1Id = 1;
  static constexpr int kSg2Id = 2;

  MainWindow(TForm1& form, HWND applicationWindow);
  ~MainWindow();

  // Shows the window and activates it, which normally runs FormActivate
  // before this returns.
  void Show();
  // Hides the grid that shows `table`; its cells stay as they are.
  void HideGrid(const TCellTable& table);
  // The form's close operation: requests the end of the message loop and
  // returns at once. The window stays until the loop has ended.
  void Close();
  // Told when the run ends; it lets the window answer during the run and
  // has the grids painted.
  void SetRunProgress(WindowRunProgress* progress);

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  HWND ErrorBoxOwner() const noexcept override { return application_; }
  void CreateGrids();
  void OnActivate(WPARAM wParam);
  // FormActivate, its error reported; then a close asked for meanwhile.
  void Run();
  // Gives the focus back to the control that had it, or to the first
  // visible grid.
  void RestoreFocus();

  void FocusNextControl(HWND grid, bool backwards) override;
  HWND ApplicationWindow() const override { return application_; }
  void ShowTables(std::uint64_t step) override;

  TForm1& form_;
  HWND application_;
  DpiScale scale_;
  UiFont font_;
  // In tab order: SG1, then SG2.
  std::array<std::unique_ptr<GridView>, 2> grids_;
  HWND lastFocus_ = nullptr;
  bool activated_ = false;
  WindowRunProgress* progress_ = nullptr;
  // While the run works, a request to close the window waits for its end:
  // stopping the program in the middle of a commit would leave the next
  // start to finish it.
  bool running_ = false;
  bool closeRequested_ = false;
};

}  // namespace o2t
