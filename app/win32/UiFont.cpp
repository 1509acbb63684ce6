// The font of the main window and its grids, with look-alikes where it is missing.
#include "app/win32/UiFont.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace o2t {
namespace {

constexpr int kPointSize = 8;
constexpr int kPointsPerInch = 72;

// Faces in order of preference. The first is the designed one; the others
// have the same metrics or nearly so.
constexpr std::array<const wchar_t*, 3> kFaces = {L"MS Sans Serif", L"Microsoft Sans Serif",
                                                  L"Tahoma"};

void SetFaceName(LOGFONTW& font, std::wstring_view face) {
  const std::size_t length = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
  face.copy(font.lfFaceName, length);
  font.lfFaceName[length] = L'\0';
}

int CALLBACK NoteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one match is enough
}

// Whether `face` is installed with the Cyrillic character set. Cell texts
// are Windows-1251, so a face without it would show them as boxes on a
// system of another language.
bool HasCyrillicFace(const wchar_t* face) {
  LOGFONTW query{};
  query.lfCharSet = RUSSIAN_CHARSET;
  SetFaceName(query, face);
  bool found = false;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  EnumFontFamiliesExW(screen, &query, NoteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace

UiFont::UiFont(const DpiScale& scale) {
  for (const wchar_t* face : kFaces) {
    if (!HasCyrillicFace(face)) continue;
    LOGFONTW font{};
    font.lfHeight = -MulDiv(kPointSize, scale.Dpi(), kPointsPerInch);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = RUSSIAN_CHARSET;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    SetFaceName(font, face);
    font_ = CreateFontIndirectW(&font);
    if (font_ != nullptr) {
      owned_ = true;
      return;
    }
  }
  font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

UiFont::~UiFont() {
  if (owned_) DeleteObject(font_);
}

}  // namespace o2t
