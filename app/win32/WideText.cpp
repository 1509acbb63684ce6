// Conversion of texts to UTF-16 for the wide functions of Windows.
#include "app/win32/WideText.h"

#include <windows.h>

#include <climits>

namespace o2t {
namespace {

constexpr unsigned kCp1251 = 1251;

std::wstring WideFromCodePage(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return {};
  // The Win32 length parameters are int; longer texts are cut (a box or a
  // cell never shows that much anyway).
  const int size = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
  const int wideSize = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (wideSize <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), wideSize);
  return wide;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) { return WideFromCodePage(text, CP_UTF8); }

std::wstring WideFromCp1251(std::string_view bytes) { return WideFromCodePage(bytes, kCp1251); }

std::wstring NoticeBoxText(std::string_view utf8) {
  const std::wstring wide = WideFromUtf8(utf8);
  std::wstring boxText;
  boxText.reserve(wide.size() + 8);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    boxText.push_back(wide[i]);
    if (wide[i] == L'\r' && (i + 1 == wide.size() || wide[i + 1] != L'\n'))
      boxText.push_back(L'\n');
  }
  return boxText;
}

}  // namespace o2t
