// Scaling of the designed sizes to the screen's pixel density.
#include "app/win32/DpiScale.h"

#include <windows.h>

namespace o2t {

DpiScale DpiScale::OfScreen() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return DpiScale(dpi);
}

int DpiScale::operator()(int designPixels) const { return MulDiv(designPixels, dpi_, kDesignDpi); }

}  // namespace o2t
