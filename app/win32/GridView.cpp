// The window that draws one table as a read-only grid.
#include "app/win32/GridView.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "app/win32/WideText.h"
#include "table/CellTable.h"

namespace o2t {
namespace {

// Turns a table into pixels on demand, keeping no copy of its cells. ShowTable compares a small
// snapshot of the table with the last one and, on a difference, invalidates the window and forces
// a paint. The window procedure passes the update rectangle to Paint, which fills the area outside
// the cells, then has PaintCell draw the cells that reach into it and adds their grid lines. Focus
// changes repaint too, and Tab is handed to the owner.
constexpr wchar_t kGridClass[] = L"O2TStringGrid";
constexpr int kColumnWidth = 64;
constexpr int kRowHeight = 24;
constexpr int kLineWidth = 1;
constexpr int kTextMargin = 2;
constexpr COLORREF kLineColour = RGB(192, 192, 192);
// A cell is 64 pixels wide: no more of its text can ever show.
constexpr std::size_t kMaxShownBytes = 256;

// An opaque text call without text fills the rectangle with the background colour, so no brush is
// created. The colour stays selected in `dc`; PaintCell therefore sets its own.
void FillSolid(HDC dc, const RECT& area, COLORREF colour) {
  SetBkColor(dc, colour);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
}

}  // namespace

COLORREF UiColour::Resolve() const {
  return systemIndex_ >= 0 ? GetSysColor(systemIndex_) : colour_;
}

// `owner` and `table` are kept as references and must outlive the window. Grid lines stay one
// pixel wide at every scale.
GridView::GridView(HWND parent, int controlId, GridOwner& owner, const TCellTable& table,
                   const GridLook& look, const DpiScale& scale, RECT bounds)
    : owner_(owner),
      table_(table),
      look_(look),
      columnWidth_(scale(kColumnWidth)),
      rowHeight_(scale(kRowHeight)),
      textMargin_(scale(kTextMargin)) {
  CreateBoundWindow(kGridClass, nullptr, WS_EX_CLIENTEDGE, L"",
                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, bounds, parent,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)),
                    "Cannot create a grid window");
}

LRESULT GridView::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    // BeginPaint also validates the update region; without it WM_PAINT would keep coming.
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(Handle(), &paint);
      if (dc != nullptr) {
        Paint(dc, paint.rcPaint);
        EndPaint(Handle(), &paint);
      }
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The current cell looks different with and without the focus.
      InvalidateRect(Handle(), nullptr, FALSE);
      return 0;
    // A click only takes the focus; the table's current cell stays where it is.
    case WM_LBUTTONDOWN:
      SetFocus(Handle());
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_KEYDOWN:
      if (wParam == VK_TAB) {
        owner_.FocusNextControl(Handle(), GetKeyState(VK_SHIFT) < 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(Handle(), message, wParam, lParam);
}

GridView::Shown GridView::ShownNow(std::uint64_t step) const {
  const std::string_view firstCell = table_.GetCell(0, 0);
  return Shown{step, table_.State(), table_.StoredCellCount(), firstCell.data(), firstCell.size()};
}

// The first call always paints, since an empty `shown_` equals no snapshot. UpdateWindow delivers
// WM_PAINT before returning, without waiting for the message loop.
void GridView::ShowTable(std::uint64_t step) {
  const Shown now = ShownNow(step);
  if (shown_ == now) return;
  shown_ = now;
  InvalidateRect(Handle(), nullptr, FALSE);
  UpdateWindow(Handle());
}

void GridView::Paint(HDC dc, const RECT& area) const {
  const COLORREF background = look_.background.Resolve();
  const int pitchX = columnWidth_ + kLineWidth;
  const int pitchY = rowHeight_ + kLineWidth;
  // Division truncates towards zero, so a right edge of 0 would give (0 - 1) / 65 = 0 and wrongly
  // count column 0.
  if (area.right <= 0 || area.bottom <= 0) {
    FillSolid(dc, area, background);
    return;
  }

  // Only the cells that reach into `area`; the extent may be far larger.
  const int firstColumn = std::max(0, static_cast<int>(area.left)) / pitchX;
  const int firstRow = std::max(0, static_cast<int>(area.top)) / pitchY;
  // Right and bottom edges are exclusive, hence the - 1. Unscaled, the pitch is 65: an area from
  // 130 to 200 spans columns 2 to 3, or just 2 in a three-column table, leaving 195 to 200 as
  // background.
  const int lastColumn = std::min(table_.ColCount() - 1, static_cast<int>(area.right - 1) / pitchX);
  const int lastRow = std::min(table_.RowCount() - 1, static_cast<int>(area.bottom - 1) / pitchY);

  // The background only where no cell or grid line goes: right of the last
  // column and below the last row.
  const LONG cellsRight = std::max<LONG>(area.left, (lastColumn + 1) * pitchX);
  const LONG cellsBottom = std::max<LONG>(area.top, (lastRow + 1) * pitchY);
  if (cellsRight < area.right) {
    FillSolid(dc, RECT{cellsRight, area.top, area.right, area.bottom}, background);
  }
  // Stops at `cellsRight`, because the strip on the right already covers the corner.
  if (cellsBottom < area.bottom) {
    FillSolid(dc, RECT{area.left, cellsBottom, std::min(cellsRight, area.right), area.bottom},
              background);
  }

  HGDIOBJ previousFont = SelectObject(dc, look_.font);
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = firstColumn; column <= lastColumn; ++column) {
      const RECT cell{column * pitchX, row * pitchY, column * pitchX + columnWidth_,
                      row * pitchY + rowHeight_};
      PaintCell(dc, cell, column, row);
      // The grid lines right of and below the cell.
      FillSolid(dc, RECT{cell.right, cell.top, cell.right + kLineWidth, cell.bottom + kLineWidth},
                kLineColour);
      // Ends at `cell.right`: the vertical line already includes the corner pixel.
      FillSolid(dc, RECT{cell.left, cell.bottom, cell.right, cell.bottom + kLineWidth},
                kLineColour);
    }
  }
  SelectObject(dc, previousFont);
}

void GridView::PaintCell(HDC dc, const RECT& cell, int column, int row) const {
  const bool heading = column < table_.FixedCols() || row < table_.FixedRows();
  const bool current = !heading && column == table_.Col() && row == table_.Row();
  const bool focused = GetFocus() == Handle();

  COLORREF background = look_.background.Resolve();
  COLORREF text = look_.text.Resolve();
  if (heading) {
    background = GetSysColor(COLOR_BTNFACE);
    text = GetSysColor(COLOR_BTNTEXT);
  } else if (current && !focused) {
    background = GetSysColor(COLOR_HIGHLIGHT);
    text = GetSysColor(COLOR_HIGHLIGHTTEXT);
  }

  std::string_view bytes = table_.GetCell(column, row);
  // Windows-1251 has one byte per character, so the cut cannot split one.
  if (bytes.size() > kMaxShownBytes) bytes = bytes.substr(0, kMaxShownBytes);
  const std::wstring shown = WideFromCp1251(bytes);

  SetBkColor(dc, background);
  SetTextColor(dc, text);
  // Fills the whole cell and draws the clipped text in one call, even when the text is empty.
  ExtTextOutW(dc, cell.left + textMargin_, cell.top + textMargin_, ETO_CLIPPED | ETO_OPAQUE, &cell,
              shown.c_str(), static_cast<UINT>(shown.size()), nullptr);
  // Drawn by XOR, so it must follow the fill.
  if (current && focused) DrawFocusRect(dc, &cell);
}

}  // namespace o2t
