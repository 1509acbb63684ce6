// The window that draws one table as a read-only grid.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/win32/DpiScale.h"
#include "app/win32/WindowObject.h"
#include "table/CellTable.h"

namespace o2t {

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
// sunken single border. The table is read at every paint; every pixel is
// painted once, so a repaint does not flicker.
class GridView final : public WindowObject {
 public:
  GridView(HWND parent, int controlId, GridOwner& owner, const TCellTable& table,
           const GridLook& look, const DpiScale& scale, RECT bounds);

  const TCellTable& Table() const { return table_; }

  // Paints the table now if it may look otherwise than when this last
  // painted it so: `step` counts the steps of the run that change the
  // table's contents (another table), and the table's counts, current cell,
  // first cell and number of cells are compared. A hidden grid paints
  // nothing; it is painted in full when it shows again.
  void ShowTable(std::uint64_t step);

 private:
  // What ShowTable compares.
  struct Shown {
    std::uint64_t step = 0;
    // The counts, fixed ones included (fixed cells are painted otherwise),
    // and the current cell.
    TCellTable::GridState grid;
    std::size_t cells = 0;
    // Where the first cell's text lies, never read: by then it may be gone.
    const char* firstCellText = nullptr;
    std::size_t firstCellSize = 0;
    bool operator==(const Shown&) const = default;
  };
  Shown ShownNow(std::uint64_t step) const;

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
  std::optional<Shown> shown_;
};

}  // namespace o2t
