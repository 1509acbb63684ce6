// The window that draws one table as a read-only grid.
#pragma once

#include <windows.h>

#include "app/win32/DpiScale.h"
#include "app/win32/WindowObject.h"

namespace o2t {

class TCellTable;

// A colour given either directly or as a system colour (which follows the
// user's scheme).
class UiColour {
 public:
  static UiColour Fixed(COLORREF colour) { return UiColour(colour, -1); }
  static UiColour System(int index) { return UiColour(0, index); }
  COLORREF Resolve() const;

 private:
  UiColour(COLORREF colour, int systemIndex) : colour_(colour), systemIndex_(systemIndex) {}
  COLORREF colour_;
  int systemIndex_;
};

struct GridLook {
  UiColour background;
  UiColour text;
  HFONT font;
};

// Receives what a grid cannot handle itself.
class GridOwner {
 public:
  // Tab or Shift+Tab in `grid`: the focus goes to the next control.
  virtual void FocusNextControl(HWND grid, bool backwards) = 0;
  // The application window, which owns the error box.
  virtual HWND ApplicationWindow() const = 0;

 protected:
  ~GridOwner() = default;
};

// A read-only grid window that shows a TCellTable: 64-pixel columns, 24-pixel
// rows, 1-pixel grid lines, the cells of the table's extent from the top left
// (there are no scroll bars), heading cells in the button face colour, and a
// sunken single border. The table is read at every paint.
class GridView final : public WindowObject {
 public:
  GridView(HWND parent, int controlId, GridOwner& owner, const TCellTable& table,
           const GridLook& look, const DpiScale& scale, RECT bounds);

  const TCellTable& Table() const { return table_; }

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  HWND ErrorBoxOwner() const noexcept override { return owner_.ApplicationWindow(); }
  void Paint(HDC dc, const RECT& area) const;
  void PaintCell(HDC dc, const RECT& cell, int column, int row) const;

  GridOwner& owner_;
  const TCellTable& table_;
  GridLook look_;
  int columnWidth_;
  int rowHeight_;
  int textMargin_;
};

}  // namespace o2t
