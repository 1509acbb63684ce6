// The font of the main window and its grids.
#pragma once

#include <windows.h>

#include "app/win32/DpiScale.h"

namespace o2t {

// The font of the main window and its grids: "MS Sans Serif", 8 points. When
// that face is missing, or lacks the Cyrillic glyphs that the cells need, the
// first present of a few look-alikes takes its place, and at last the
// system's GUI font.
class UiFont {
 public:
  explicit UiFont(const DpiScale& scale);
  ~UiFont();
  UiFont(const UiFont&) = delete;
  UiFont& operator=(const UiFont&) = delete;

  HFONT Handle() const { return font_; }

 private:
  HFONT font_ = nullptr;
  bool owned_ = false;
};

}  // namespace o2t
