// Scaling of the designed sizes to the screen's pixel density.
#pragma once

namespace o2t {

// Converts the designed sizes (for a screen of 96 pixels per inch) to the
// pixel density of the screen.
class DpiScale {
 public:
  static constexpr int kDesignDpi = 96;

  explicit DpiScale(int dpi) : dpi_(dpi > 0 ? dpi : kDesignDpi) {}
  // The vertical density of the screen.
  static DpiScale OfScreen();

  int Dpi() const { return dpi_; }
  int operator()(int designPixels) const;

 private:
  int dpi_;
};

}  // namespace o2t
